#include "desktop/app.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvel::desktop
