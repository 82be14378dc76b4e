#include "usage/sender.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/curl_sockets.hpp"
#include "platform/http_address.hpp"
#include "support/async/blocking.hpp"
#include "support/log/log.hpp"

namespace korvel::usage {

namespace {

constexpr std::string_view sender_log = "desktop_lib::adapters::usage::sender";

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
};

}  // namespace

// The one HTTP client of a sender, made when the sender is: its options are set once, and the
// connection it keeps open to the collector carries the next request. One request at a time.
// The request runs on a multi handle of its own rather than in curl_easy_perform, so that
// `abandon` can wake its wait at once from another thread instead of leaving it to its time-out.
struct CurlUsageSender::Client {
  std::mutex mutex;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, &curl_easy_cleanup};
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi{nullptr, &curl_multi_cleanup};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{nullptr, &curl_slist_free_all};
  std::atomic<bool> abandoned{false};

  Client(const std::string& endpoint, std::chrono::milliseconds timeout) {
    multi.reset(curl_multi_init());
    easy.reset(curl_easy_init());
    if (!easy || !multi) return;
    // Only the content type is ours: curl's default Accept and the Expect of larger bodies are removed.
    curl_slist* list = nullptr;
    list = curl_slist_append(list, "Content-Type: application/json");
    list = curl_slist_append(list, "Accept:");
    list = curl_slist_append(list, "Expect:");
    headers.reset(list);
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, endpoint.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    platform::open_sockets_closed_on_exec(h);
    // A redirect is an answer like any other that is not a delivery or a refusal: the batch is kept
    // and sent again later to the same address, never to wherever the answer points.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard_body);
  }

  void abandon() {
    abandoned.store(true);
    // Thread-safe by curl's promise; a wait that begins after this returns at once as well.
    if (multi) curl_multi_wakeup(multi.get());
  }

  // `meanwhile` runs at most once, once the whole body is sent and while the answer is awaited.
  Answer post(const std::string& body, const std::function<void()>& meanwhile) {
    std::lock_guard lock(mutex);
    if (!easy || !multi) return Answer{CURLE_FAILED_INIT, 0};
    if (abandoned.load()) return Answer{CURLE_ABORTED_BY_CALLBACK, 0};
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    Answer answer;
    answer.code = perform(h, static_cast<curl_off_t>(body.size()), meanwhile);
    if (answer.code == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    // The body goes with the caller.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    return answer;
  }

 private:
  CURLcode perform(CURL* h, curl_off_t body_size, const std::function<void()>& meanwhile) {
    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_FAILED_INIT;
    bool waited_after_send = false;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
      bool done = false;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
          result = message->data.result;
          done = true;
        }
      }
      if (done || running == 0) break;
      if (abandoned.load()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (!waited_after_send) {
        curl_off_t sent = 0;
        if (curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK && sent >= body_size) {
          waited_after_send = true;
          meanwhile();
        }
      }
      // The wait ends on the socket, on curl's own timers (the time-out among them) or on a wakeup.
      if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    curl_multi_remove_handle(multi.get(), h);
    return result;
  }
};

namespace {

SendOutcome outcome_of(const Answer& answer) {
  if (answer.code != CURLE_OK) {
    KLOG(debug, sender_log, "Usage Analytics batch not sent", {{"error", std::string(curl_easy_strerror(answer.code))}});
    return SendOutcome::Retry;
  }
  if (answer.status >= 200 && answer.status <= 299) return SendOutcome::Delivered;
  if (answer.status == 400 || answer.status == 413) {
    KLOG(warn, sender_log, "The Usage Analytics endpoint refused a batch", {{"status", answer.status}});
    return SendOutcome::Rejected;
  }
  return SendOutcome::Retry;
}

}  // namespace

CurlUsageSender::CurlUsageSender(std::string endpoint, boost::asio::any_io_executor blocking,
                                 std::chrono::milliseconds timeout)
    : blocking_(std::move(blocking)) {
  init_curl_once();
  client_ = std::make_shared<Client>(endpoint, timeout);
}

// A request still on the pool has no one left to answer.
CurlUsageSender::~CurlUsageSender() { client_->abandon(); }

void CurlUsageSender::abandon() { client_->abandon(); }

void CurlUsageSender::send_batch(std::string body, SendAnswer answered) {
  BodyWriter write = [body = std::move(body)](std::size_t) { return body; };
  send_batches(1, std::move(write), std::move(answered), [] {});
}

// One job on the pool for the whole sequence, which writes the bodies too: the requests follow each
// other without a hop back to the caller between them, and the only hand-offs are the job's start
// and its end. Each next body is written while the request before it waits for its answer.
void CurlUsageSender::send_batches(std::size_t count, BodyWriter write, SendAnswer answered,
                                   std::function<void()> finished) {
  auto sending = [client = client_, count, write = std::move(write), answered = std::move(answered),
                  finished = std::move(finished)] {
    std::optional<std::string> next;
    if (count > 0) next = write(0);
    for (std::size_t index = 0; index < count; ++index) {
      std::string body = std::move(*next);
      next.reset();
      const bool more = index + 1 < count;
      const std::function<void()> meanwhile = [&] {
        if (more) next = write(index + 1);
      };
      const SendOutcome outcome = outcome_of(client->post(body, meanwhile));
      answered(outcome);
      if (outcome == SendOutcome::Retry) break;
      // The answer came before the request was seen sent.
      if (more && !next) next = write(index + 1);
    }
    finished();
  };
  support::async::post_blocking(blocking_, std::move(sending), "usage batches");
}

}  // namespace korvel::usage
