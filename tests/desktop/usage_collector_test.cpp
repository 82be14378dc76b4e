// Which collector addresses the set-up accepts at all.
#include "desktop/usage_collector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/log/capture.hpp"

namespace korvel::desktop {
namespace {

TEST(UsageCollectorAddress, OnlyHttpsOrLoopbackHttpWithTheBatchPath) {
  support::log::ScopedCapture logs;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://collector.example/v1/batch", true},
      {"https://collector.example:8443/v1/batch", true},
      {"http://127.0.0.1:9000/v1/batch", true},
      {"http://127.8.0.1/v1/batch", true},
      {"http://[::1]:9000/v1/batch", true},
      {"http://localhost:9000/v1/batch", true},
      {"http://collector.example/v1/batch", false},
      {"http://10.0.0.1/v1/batch", false},
      {"https://collector.example/v1/batch/", false},
      {"https://collector.example/batch", false},
      {"https://collector.example", false},
      {"https://collector.example/v1/batch?x=1", false},
      {"https://user:secret@collector.example/v1/batch", false},
      {"ftp://collector.example/v1/batch", false},
      {"collector.example/v1/batch", false},
      {"not a url", false},
  };
  int refused = 0;
  for (const auto& [text, accepted] : cases) {
    auto endpoint = usage_collector_endpoint(std::string_view(text));
    EXPECT_EQ(endpoint.has_value(), accepted) << text;
    if (accepted && endpoint) {
      EXPECT_EQ(*endpoint, text);
    }
    if (!accepted) ++refused;
  }
  // One warning per refused address, none of which shows the address itself.
  auto warnings = logs.events();
  EXPECT_EQ(static_cast<int>(warnings.size()), refused);
  for (const auto& warning : warnings) EXPECT_EQ(warning.render().find("secret"), std::string::npos);

  logs.sink().clear();
  EXPECT_EQ(usage_collector_endpoint(std::nullopt), std::nullopt);
  EXPECT_EQ(usage_collector_endpoint(std::string_view("")), std::nullopt);
  EXPECT_TRUE(logs.events().empty());
}

}  // namespace
}  // namespace korvel::desktop
