/*
 * Lists the addresses of the network interfaces, resolves names to IPv4 addresses within a time
 * limit, and derives this machine's ".local" name. getaddrinfo takes no time limit, so a
 * NameResolver runs look-ups on one thread of its own while callers wait only as long as they
 * allow. Both sides share `answers_` under `mutex_`: callers raise `asked`, the thread raises
 * `answered`, and `changed_` wakes either side.
 */
#include "platform/local_addresses.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "support/text/ascii.hpp"

namespace korvel::platform {

// Gives one entry per address, so an interface with several appears several times, and loopback is
// not filtered out. The list stays the caller's to free.
std::vector<domain::LocalAddress> addresses_of(const ifaddrs* list) {
  std::vector<domain::LocalAddress> out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address is listed with a null pointer here.
    if (entry->ifa_addr == nullptr) continue;
    std::array<char, INET6_ADDRSTRLEN> text{};
    domain::LocalAddress address;
    address.interface_name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size()) == nullptr) continue;
      address.family = domain::AddressFamily::IPv4;
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (::inet_ntop(AF_INET6, &in6->sin6_addr, text.data(), text.size()) == nullptr) continue;
      address.family = domain::AddressFamily::IPv6;
    } else {
      continue;
    }
    address.address = text.data();
    out.push_back(std::move(address));
  }
  return out;
}

domain::Result<std::vector<domain::LocalAddress>> InterfaceAddresses::list() const {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    const std::error_code error(errno, std::generic_category());
    return std::unexpected(
        domain::DomainError::infrastructure(fmt::format("Failed to list the network interfaces: {}", error.message())));
  }
  // The addresses are copied into strings, so the list can be freed right after.
  std::vector<domain::LocalAddress> out = addresses_of(list);
  ::freeifaddrs(list);
  return out;
}

std::shared_ptr<domain::LocalAddresses> make_local_addresses() { return std::make_shared<InterfaceAddresses>(); }

// "desk.example.org" gives "desk.local": only the first label counts, and without a dot the whole
// name is taken. A label must fit the DNS rules of 1 to 63 letters, digits or inner hyphens.
std::optional<std::string> local_host_name_of(std::string_view host_name) {
  const std::string_view label = host_name.substr(0, host_name.find('.'));
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return std::nullopt;
  for (const char c : label) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return std::nullopt;
  }
  if (support::text::iequals(label, "localhost")) return std::nullopt;
  return std::string(label) + ".local";
}

namespace {

std::vector<std::string> resolve_ipv4(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo would return each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return {};
  std::vector<std::string> out;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    std::array<char, INET_ADDRSTRLEN> text{};
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size()) != nullptr) out.emplace_back(text.data());
  }
  ::freeaddrinfo(found);
  return out;
}

}  // namespace

NameResolver::NameResolver(Resolve resolve) : resolve_(std::move(resolve)) {}

NameResolver::~NameResolver() {
  {
    // The flag is set under the lock so that `serve` cannot miss the wake-up between testing it
    // and going to sleep. The join then waits for a look-up under way, however long it takes.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> NameResolver::addresses_of(const std::string& name, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // With `asked` and `answered` both at 4, a call raises `asked` to 5 and waits for 5; a second
  // call before the answer finds 5 above 4 and waits for 5 too.
  Answer& answer = answers_[name];
  // A look-up of this name under way serves this caller too; otherwise one starts after the one
  // under way, if any, and no more wait than the names asked for.
  const std::uint64_t wanted = answer.asked > answer.answered ? answer.asked : ++answer.asked;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
      return answer.last;  // no thread to be had: what was found before, if anything
    }
  }
  // Callers and the thread wait on the same condition variable, so notify_one might wake only
  // another caller.
  changed_.notify_all();
  // When the limit passes, the caller gets the previous result, and the look-up goes on and stores
  // its answer for later calls.
  changed_.wait_for(lock, limit, [&] { return answer.answered >= wanted; });
  return answer.last;
}

void NameResolver::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return stopping_ || std::ranges::any_of(answers_, [](const auto& entry) {
               return entry.second.asked > entry.second.answered;
             });
    });
    if (stopping_) return;
    for (auto& [name, answer] : answers_) {
      if (answer.asked <= answer.answered) continue;
      // The count and the name are copied before unlocking, and the lock is released so that
      // callers can ask or time out during a slow look-up.
      const std::uint64_t serving = answer.asked;
      const std::string asked = name;
      lock.unlock();
      std::vector<std::string> found = resolve_(asked);
      lock.lock();
      // The map only grows, so the entry is still there.
      Answer& done = answers_[asked];
      // An empty result replaces earlier addresses too.
      done.last = std::move(found);
      done.answered = serving;
      changed_.notify_all();
      // The map may have gained entries while unlocked, so the loop over it is left and the outer
      // wait finds the next name due.
      break;
    }
  }
}

std::vector<std::string> ipv4_addresses_of(const std::string& name, std::chrono::milliseconds limit) {
  // Never destroyed: its thread may be inside the resolver, for as long as the resolver takes,
  // when the program exits.
  static NameResolver* const resolver = new NameResolver(&resolve_ipv4);
  return resolver->addresses_of(name, limit);
}

std::optional<std::string> local_host_name() {
  std::array<char, 256> name{};
  // One byte is held back in the zeroed array, so the name stays terminated even if it was cut
  // short.
  if (::gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
  return local_host_name_of(name.data());
}

}  // namespace korvel::platform
