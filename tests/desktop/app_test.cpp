#include "desktop/app.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <string>

namespace korvel::desktop {
namespace {

TEST(ContextOnLargeStack, GivesTheContextOrEndsTheProcessWith101AndOneLine) {
  EXPECT_EQ(create_context_on_large_stack([]() -> std::expected<AppContext, std::string> {
              // Half of the 8 MiB: more than a default worker stack would hold.
              char buffer[4 * 1024 * 1024];
              buffer[sizeof(buffer) - 1] = 'v';
              return AppContext{std::string(1, buffer[sizeof(buffer) - 1]), std::nullopt};
            }).version,
            "v");
  EXPECT_EXIT(create_context_on_large_stack(
                  []() -> std::expected<AppContext, std::string> { return std::unexpected(std::string("no assets")); }),
              ::testing::ExitedWithCode(101), "the generated context failed during creation: no assets");
}

TEST(DeviceAddresses, OneClientAddressPerLocalAddress) {
  EXPECT_EQ(device_addresses({"192.168.1.4", "fe80::1", "127.0.0.1"}, 8723),
            (std::vector<std::string>{"http://192.168.1.4:8723/client", "http://[fe80::1]:8723/client",
                                      "http://127.0.0.1:8723/client"}));
}

// A call from the page parks on the gate until set-up has ended: it goes on once set-up succeeded
// and is answered with the failure once set-up failed, and so is every call after the end.
TEST(SetupGate, ParkedCallsGoOnWhenItOpensAndGetTheFailureWhenItFails) {
  struct Case {
    const char* name;
    std::optional<std::string> failure;
  };
  for (const Case& c : {Case{"set-up succeeded", std::nullopt},
                        Case{"set-up failed", "Database setup failed: sqlite: database is locked"}}) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context context;
    SetupDone gate;
    std::future<std::optional<std::string>> parked = boost::asio::co_spawn(context, gate.wait(), boost::asio::use_future);
    context.run_for(std::chrono::milliseconds(20));
    ASSERT_EQ(parked.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    if (c.failure) {
      gate.fail(*c.failure);
    } else {
      gate.open();
    }
    context.restart();
    context.run();
    EXPECT_EQ(parked.get(), c.failure);
    std::future<std::optional<std::string>> later = boost::asio::co_spawn(context, gate.wait(), boost::asio::use_future);
    context.restart();
    context.run();
    EXPECT_EQ(later.get(), c.failure);
  }
}

}  // namespace
}  // namespace korvel::desktop
