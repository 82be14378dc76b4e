#include "platform/local_addresses.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "support/text/ascii.hpp"

namespace korvel::platform {

std::vector<domain::LocalAddress> addresses_of(const ifaddrs* list) {
  std::vector<domain::LocalAddress> out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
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
  std::vector<domain::LocalAddress> out = addresses_of(list);
  ::freeifaddrs(list);
  return out;
}

std::shared_ptr<domain::LocalAddresses> make_local_addresses() { return std::make_shared<InterfaceAddresses>(); }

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

// One look-up handed to the resolver's own thread. It stays where the resolver can write to it
// until the resolver is done with it.
struct Lookup {
  std::string name;
  addrinfo hints{};
  gaicb request{};
};

// Look-ups given up on while the resolver was still at them: the resolver's thread writes its answer
// into them whenever it ends, so they are kept (and never freed) rather than freed under it.
void keep_for_the_resolver(std::unique_ptr<Lookup> lookup) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::unique_ptr<Lookup>>();
  const std::lock_guard lock(mutex);
  kept->push_back(std::move(lookup));
}

}  // namespace

std::vector<std::string> ipv4_addresses_of(const std::string& name, std::chrono::milliseconds limit) {
  auto lookup = std::make_unique<Lookup>();
  lookup->name = name;
  lookup->hints.ai_family = AF_INET;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->request.ar_name = lookup->name.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* requests[] = {&lookup->request};
  if (::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) return {};

  const auto until = std::chrono::steady_clock::now() + limit;
  while (::gai_error(&lookup->request) == EAI_INPROGRESS) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    (void)::gai_suspend(requests, 1, &wait);  // ends early on a signal; the loop looks again
  }
  if (::gai_error(&lookup->request) == EAI_INPROGRESS && ::gai_cancel(&lookup->request) != EAI_CANCELED) {
    keep_for_the_resolver(std::move(lookup));
    return {};
  }
  addrinfo* found = lookup->request.ar_result;
  if (::gai_error(&lookup->request) != 0 || found == nullptr) {
    if (found != nullptr) ::freeaddrinfo(found);
    return {};
  }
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

std::optional<std::string> local_host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
  return local_host_name_of(name.data());
}

}  // namespace korvel::platform
