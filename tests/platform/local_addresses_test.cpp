#include "platform/local_addresses.hpp"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <cstring>
#include <vector>

namespace korvel::platform {
namespace {

using domain::AddressFamily;
using domain::LocalAddress;

TEST(LocalAddresses, OnlyIPv4AndIPv6EntriesAreListedInTheSystemsOrder) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  ASSERT_EQ(::inet_pton(AF_INET, "192.168.1.20", &v4.sin_addr), 1);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  ASSERT_EQ(::inet_pton(AF_INET6, "fe80:0:0:0:0:0:0:1", &v6.sin6_addr), 1);
  sockaddr_ll link{};
  link.sll_family = AF_PACKET;

  char eth0[] = "eth0";
  char tun0[] = "tun0";
  // In list order: link layer (left out), IPv6, an entry without an address (left out), IPv4.
  std::vector<ifaddrs> entries(4);
  entries[0].ifa_name = eth0;
  entries[0].ifa_addr = reinterpret_cast<sockaddr*>(&link);
  entries[1].ifa_name = eth0;
  entries[1].ifa_addr = reinterpret_cast<sockaddr*>(&v6);
  entries[2].ifa_name = tun0;
  entries[2].ifa_addr = nullptr;
  entries[3].ifa_name = eth0;
  entries[3].ifa_addr = reinterpret_cast<sockaddr*>(&v4);
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) entries[i].ifa_next = &entries[i + 1];

  EXPECT_EQ(addresses_of(entries.data()), (std::vector<LocalAddress>{
                                              {"eth0", AddressFamily::IPv6, "fe80::1"},
                                              {"eth0", AddressFamily::IPv4, "192.168.1.20"},
                                          }));
  EXPECT_TRUE(addresses_of(nullptr).empty());
}

TEST(LocalAddresses, TheLoopbackInterfaceIsAmongTheSystemsAddresses) {
  const auto listed = make_local_addresses()->list();
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_NE(std::find(listed->begin(), listed->end(), LocalAddress{"lo", AddressFamily::IPv4, "127.0.0.1"}),
            listed->end());
}

TEST(LocalAddresses, TheHostIsNamedUnderLocalByItsFirstLabel) {
  EXPECT_EQ(local_host_name_of("desk"), "desk.local");
  EXPECT_EQ(local_host_name_of("Studio-PC.example.org"), "Studio-PC.local");
  for (const char* unusable : {"", "localhost", "LOCALHOST.localdomain", "my desk", "-desk", "desk_1", ".desk"}) {
    EXPECT_EQ(local_host_name_of(unusable), std::nullopt) << unusable;
  }
}

TEST(LocalAddresses, ANameResolvesThroughTheBoundedLookUp) {
  const std::vector<std::string> loopback = ipv4_addresses_of("localhost");
  EXPECT_NE(std::find(loopback.begin(), loopback.end(), "127.0.0.1"), loopback.end());
  EXPECT_TRUE(ipv4_addresses_of("no-such-name.invalid").empty());
  // No time at all: the look-ups are given up on while the resolver may still be at them, and it
  // keeps their answers afterwards (the sanitizer builds see any of that go astray).
  for (int i = 0; i < 20; ++i) {
    const std::vector<std::string> rushed = ipv4_addresses_of("localhost", std::chrono::milliseconds(0));
    EXPECT_TRUE(rushed.empty() || rushed == loopback);
  }
}

// A resolver that holds its questions (as many do for ".local"): however many callers give up on it,
// one look-up is in it at a time, and what it answers at last serves the callers after it, also
// those that give up on a later look-up.
TEST(NameResolver, CallersThatGiveUpLeaveOneLookUpInTheResolverAndItsAnswerServesTheNext) {
  using namespace std::chrono_literals;
  std::mutex mutex;
  std::condition_variable changed;
  bool answering = false;
  int started = 0;
  int inside = 0;
  int most_inside = 0;
  const std::vector<std::string> found = {"192.0.2.7"};
  {
    NameResolver resolver([&](const std::string& name) {
      std::unique_lock lock(mutex);
      ++started;
      most_inside = std::max(most_inside, ++inside);
      changed.notify_all();
      changed.wait(lock, [&] { return answering; });
      --inside;
      return name == "desk.local" ? found : std::vector<std::string>{};
    });
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(resolver.addresses_of("desk.local", 0ms).empty());
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return started == 1; });
      answering = true;
    }
    changed.notify_all();
    EXPECT_EQ(resolver.addresses_of("desk.local", 20s), found);

    // It stops answering again: a caller that gives up is given the last answer.
    {
      const std::lock_guard lock(mutex);
      answering = false;
    }
    EXPECT_EQ(resolver.addresses_of("desk.local", 0ms), found);
    {
      const std::lock_guard lock(mutex);
      answering = true;
    }
    changed.notify_all();
  }
  EXPECT_EQ(most_inside, 1);
  EXPECT_LE(started, 3);
}

}  // namespace
}  // namespace korvel::platform
