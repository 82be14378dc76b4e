/*
 * Lets a test decide when the reporter's storage, ticks and network answers happen, and see what
 * came of them. State shared between the test's thread and the others sits behind a mutex in each
 * fake, and condition variables report changes to whoever waits. The collector runs one thread
 * that accepts connections and one per connection, which reads a single request, records it, takes
 * the next scripted answer and closes. Its destructor raises a stop flag that the waiting loops
 * check every few milliseconds, then joins the threads.
 */
#include "usage/usage_fakes.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace korvel::usage::testing {

std::optional<domain::AnalyticsRecord> MemorySettings::read_analytics() const {
  std::chrono::milliseconds pause;
  {
    std::lock_guard lock(mutex_);
    pause = pause_;
  }
  // Sleeps without the mutex so that other reads and writes can overlap; the record is copied
  // after the pause and so shows what is stored by then.
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
  std::lock_guard lock(mutex_);
  return record_;
}

domain::Result<void> MemorySettings::store_analytics(domain::AnalyticsRecord record) {
  std::unique_lock lock(mutex_);
  // Asked on the writing thread itself, before any waiting. The mutex is held, so the callback
  // must not call back into this object.
  if (forbidden_ && forbidden_()) ++forbidden_writes_;
  // Waiting gives up the mutex, which lets `stored` and `release_writes` through while a write is
  // held.
  released_.wait(lock, [&] { return !held_; });
  // A failed write changes neither the record nor the write count. After `fail_next_writes(2)` two
  // writes fail and the third is stored.
  if (fail_ || failures_left_ > 0) {
    if (failures_left_ > 0) --failures_left_;
    return std::unexpected(domain::DomainError::infrastructure(std::string("store.json is read-only")));
  }
  record_ = std::move(record);
  ++writes_;
  return {};
}

void MemorySettings::put(std::optional<domain::AnalyticsRecord> record) {
  std::lock_guard lock(mutex_);
  record_ = std::move(record);
}

std::optional<domain::AnalyticsRecord> MemorySettings::stored() const {
  std::lock_guard lock(mutex_);
  return record_;
}

int MemorySettings::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void MemorySettings::fail_writes() {
  std::lock_guard lock(mutex_);
  fail_ = true;
}

void MemorySettings::fail_next_writes(int count) {
  std::lock_guard lock(mutex_);
  failures_left_ = count;
}

void MemorySettings::slow_reads(std::chrono::milliseconds pause) {
  std::lock_guard lock(mutex_);
  pause_ = pause;
}

void MemorySettings::hold_writes() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void MemorySettings::release_writes() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

void MemorySettings::watch_writes(std::function<bool()> on_forbidden_thread) {
  std::lock_guard lock(mutex_);
  forbidden_ = std::move(on_forbidden_thread);
}

int MemorySettings::writes_on_forbidden_thread() const {
  std::lock_guard lock(mutex_);
  return forbidden_writes_;
}

boost::asio::awaitable<void> StepTicker::next_tick() {
  {
    std::lock_guard lock(mutex_);
    ++waits_;
    changed_.notify_all();
  }
  // The lock above is released before this suspends; held across the wait it would block `tick`,
  // which needs the mutex to send.
  co_await ticks_.receive();
  std::lock_guard lock(mutex_);
  ++consumed_;
  waits_at_consume_ = waits_;
  changed_.notify_all();
}

// Handled means consumed and then waiting again. With one wait and nothing consumed, the tick
// makes consumed_ 1 and waits_at_consume_ 1; only when the task comes back and waits_ reaches 2
// does this return true.
bool StepTicker::tick(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = consumed_ + 1;
  ticks_.send(1);
  return changed_.wait_for(lock, limit, [&] { return consumed_ >= target && waits_ > waits_at_consume_; });
}

namespace {

std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

int listen_on_loopback() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; `bound_port` reads back which one.
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  return fd;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// Members are initialised in the order the class declares them, so the socket is open before its
// port is read. The thread starts last, when everything it uses exists.
FakeCollector::FakeCollector() : listener_(listen_on_loopback()), port_(bound_port(listener_)) {
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeCollector::~FakeCollector() {
  stopping_ = true;
  // The acceptor is joined first: after that no thread adds to connections_, so the loop can walk
  // it without the lock.
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  close(listener_);
}

std::string FakeCollector::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/batch"; }

std::string FakeCollector::closed_url() {
  int fd = listen_on_loopback();
  const std::uint16_t port = bound_port(fd);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(port) + "/v1/batch";
}

void FakeCollector::script(std::vector<CollectorAnswer> answers) {
  std::lock_guard lock(mutex_);
  answers_.assign(answers.begin(), answers.end());
}

std::vector<CollectedRequest> FakeCollector::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeCollector::event_names() const {
  std::vector<std::string> names;
  for (const auto& request : requests()) {
    // Parsing without exceptions turns a malformed body into a value that is no object, and the
    // next line skips it.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("events")) continue;
    for (const auto& event : body["events"]) names.push_back(event.value("event", ""));
  }
  return names;
}

bool FakeCollector::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void FakeCollector::accept_loop() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    // Waits at most 20 ms at a time, because a blocking accept would never notice stopping_ and
    // the destructor's join would hang.
    if (poll(&ready, 1, 20) <= 0) continue;
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, connection] { serve(connection); });
  }
}

void FakeCollector::serve(int connection) {
  std::string data;
  std::size_t header_end = std::string::npos;
  std::size_t body_length = 0;
  CollectedRequest request;
  char buffer[8192];
  // Read the head, then the body its Content-Length announces.
  while (!stopping_) {
    // The 4 skips the blank line that ends the head: a head ending at 120 with a body of 30 is
    // complete at 154 bytes.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + body_length) break;
    pollfd ready{connection, POLLIN, 0};
    if (poll(&ready, 1, 20) <= 0) continue;
    ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
    if (header_end == std::string::npos && (header_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::size_t line_end = data.find("\r\n");
      std::string line = data.substr(0, line_end);
      std::size_t space = line.find(' ');
      request.method = line.substr(0, space);
      // For "POST /v1/batch HTTP/1.1" the spaces are at 4 and 14, so the path starts at 5 and is
      // 14 - 4 - 1 = 9 long.
      request.path = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
      std::size_t at = line_end + 2;
      while (at < header_end) {
        std::size_t end = data.find("\r\n", at);
        std::string header = data.substr(at, end - at);
        std::size_t colon = header.find(':');
        std::string name = lower(header.substr(0, colon));
        std::string value = header.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (name == "content-length") body_length = std::stoul(value);
        request.headers.emplace_back(name, value);
        at = end + 2;
      }
    }
  }
  // A connection that ends before its head is complete is not recorded and uses up no scripted
  // answer.
  if (header_end == std::string::npos) {
    close(connection);
    return;
  }
  request.body = data.substr(header_end + 4, body_length);
  CollectorAnswer answer;
  {
    std::lock_guard lock(mutex_);
    // Taking the answer and recording the request under one lock keeps both in the same order when
    // connections overlap. With the script used up, the default answer of 200 stays.
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    requests_.push_back(std::move(request));
    changed_.notify_all();
  }
  const auto answer_at = std::chrono::steady_clock::now() + answer.delay;
  while (!stopping_ && (answer.silent || std::chrono::steady_clock::now() < answer_at)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!answer.silent && !stopping_) {
    std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
    if (!answer.location.empty()) reply += "Location: " + answer.location + "\r\n";
    reply += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL makes a client that has already hung up an ordinary error here; otherwise
    // SIGPIPE would end the test process.
    send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
  close(connection);
}

}  // namespace korvel::usage::testing
