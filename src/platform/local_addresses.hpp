#pragma once
// The network interfaces' addresses, listed by getifaddrs.

#include <ifaddrs.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "domain/ports/local_addresses.hpp"

namespace korvel::platform {

class InterfaceAddresses final : public domain::LocalAddresses {
 public:
  domain::Result<std::vector<domain::LocalAddress>> list() const override;
};

// The IPv4 and IPv6 entries of a getifaddrs list, in its order; entries without an address or of
// another family (link-layer entries) are left out.
std::vector<domain::LocalAddress> addresses_of(const ifaddrs* list);

std::shared_ptr<domain::LocalAddresses> make_local_addresses();

// This computer's name as devices of the local network find it by multicast DNS: the first label
// of the host name followed by ".local". Nothing when the host has no usable name (none, one that
// is not a DNS label, or "localhost").
std::optional<std::string> local_host_name();
// How long a look-up of this computer's name is waited for. A resolver that answers for the name
// at all answers within milliseconds; one that drops the question (many do for ".local") would hold
// the caller through its own retries, ten seconds by default, and the program's exit with it.
inline constexpr std::chrono::milliseconds name_lookup_limit{1000};

// Look-ups of names on one thread of its own, which it starts at its first look-up. A caller waits
// at most its limit; a look-up it gives up on goes on, and its answer is kept for the next caller.
// A name asked again while its look-up is under way joins that look-up: however many callers give
// up on a resolver that does not answer, one look-up at a time is in it.
class NameResolver {
 public:
  using Resolve = std::function<std::vector<std::string>(const std::string& name)>;
  explicit NameResolver(Resolve resolve);
  // Waits for the look-up under way to end.
  ~NameResolver();
  NameResolver(const NameResolver&) = delete;
  NameResolver& operator=(const NameResolver&) = delete;

  // What a look-up of `name` that starts now, or the one under way, finds; when that takes longer
  // than `limit`, what the last look-up of it that ended found (none before the first ends).
  std::vector<std::string> addresses_of(const std::string& name, std::chrono::milliseconds limit);

 private:
  struct Answer {
    std::uint64_t asked = 0;     // look-ups asked for
    std::uint64_t answered = 0;  // the last one of them that ended
    std::vector<std::string> last;
  };
  void serve();

  Resolve resolve_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Answer> answers_;
  bool stopping_ = false;
  std::thread thread_;
};

// The IPv4 addresses that `name` resolves to on this computer (its resolver's own answer, which may
// wait on the network), through one resolver for the program; none when it does not resolve, or
// not within `limit` and never before.
std::vector<std::string> ipv4_addresses_of(const std::string& name,
                                           std::chrono::milliseconds limit = name_lookup_limit);
std::optional<std::string> local_host_name_of(std::string_view host_name);

}  // namespace korvel::platform
