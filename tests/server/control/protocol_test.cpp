/*
 * Checks the version check on request headers, the error responses and the JSON records of the
 * control protocol. A header value goes through check_control_version, which accepts it or returns
 * an error with status, code and message; domain errors are turned into the same kind of error and
 * then into an HTTP response. Bodies and records are compared as whole strings, so a change in
 * member order, spacing or wording fails here.
 */
#include "server/control/protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace korvel::server::control {
namespace {

using domain::DomainError;

http::Headers version_header(std::string_view name, std::string_view value) {
  http::Headers headers;
  headers.add(name, value);
  return headers;
}

// Expected both when the header is absent and when its value is not a number that fits, so a
// client cannot tell the two apart by the message.
const std::string missing =
    "missing control protocol version header 'x-korvel-control-version'; expected 1";

TEST(CheckControlVersion, AcceptsOnlyOneAsAnUnsigned32BitNumber) {
  struct Case {
    std::string value;
    std::string message;  // empty: accepted
  };
  // The value is read as a number first and compared with 1 afterwards. So "+1" and "0001" pass,
  // and 4294967295, the largest 32-bit value, is named as unsupported, while 4294967296 no longer
  // fits and counts as missing. Spaces and tabs are not trimmed, and a second sign or a trailing
  // byte spoils the whole value.
  const std::vector<Case> cases = {
      {"1", ""},
      {"+1", ""},
      {"0001", ""},
      {"2", "unsupported control protocol version 2; supported: 1"},
      {"0", "unsupported control protocol version 0; supported: 1"},
      {"4294967295", "unsupported control protocol version 4294967295; supported: 1"},
      {"4294967296", missing},
      {"99999999999", missing},
      {"", missing},
      {" 1", missing},
      {"1 ", missing},
      {"1\t", missing},
      {"1.0", missing},
      {"-1", missing},
      {"+", missing},
      {"0x1", missing},
      {"++1", missing},
      {"1\x7f", missing},
      {"\xc2\xb9", missing},
  };
  for (const Case& c : cases) {
    auto result = check_control_version(version_header("x-korvel-control-version", c.value));
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << c.value;
    } else {
      ASSERT_FALSE(result.has_value()) << c.value;
      // Every refusal carries the same status and code; only the message tells an unsupported
      // number from an unreadable one.
      EXPECT_EQ(result.error().status(), 400u);
      EXPECT_EQ(result.error().code(), "UNSUPPORTED_PROTOCOL_VERSION");
      EXPECT_EQ(result.error().message(), c.message) << c.value;
    }
  }
}

TEST(CheckControlVersion, FindsTheHeaderInAnyCaseAndReadsTheFirstOne) {
  EXPECT_TRUE(check_control_version(version_header("X-Korvel-Control-VERSION", "1")));
  http::Headers two;
  // The order matters: a check that took the last header, or accepted any matching one, would find
  // the "1" and let the request pass.
  two.add("x-korvel-control-version", "2");
  two.add("x-korvel-control-version", "1");
  auto result = check_control_version(two);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "unsupported control protocol version 2; supported: 1");
  auto none = check_control_version(http::Headers{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), missing);
}

TEST(ControlError, FromDomainKeepsThreeKindsAndTurnsTheRestIntoRuntimeFailures) {
  struct Case {
    DomainError error;
    unsigned status;
    std::string body;
  };
  // The last two rows stand for the rest: both get 500 and RUNTIME_FAILURE, though one of them is
  // also a "not found" error. Only the message still tells them apart. The row with quotes shows
  // that they are escaped in the body; in these raw strings the backslash is a real character of
  // the expected text.
  const std::vector<Case> cases = {
      {DomainError::plugin_not_found("clock"), 404,
       R"({"error":{"code":"PLUGIN_NOT_FOUND","message":"Plugin not found: clock"}})"},
      {DomainError::development_link_not_found("clock"), 404,
       R"({"error":{"code":"DEVELOPMENT_LINK_NOT_FOUND","message":"Development Link not found: clock"}})"},
      {DomainError::invalid_development_link("source package is not a directory: /x"), 422,
       R"({"error":{"code":"INVALID_DEVELOPMENT_LINK","message":"source package is not a directory: /x"}})"},
      {DomainError::infrastructure("disk \"full\""), 500,
       R"({"error":{"code":"RUNTIME_FAILURE","message":"Infrastructure error: disk \"full\""}})"},
      {DomainError::variable_not_found("v"), 500,
       R"({"error":{"code":"RUNTIME_FAILURE","message":"Variable not found: v"}})"},
  };
  for (const Case& c : cases) {
    // Goes all the way to the HTTP response, so the mapping, the body and the content type are
    // checked together.
    http::Response response = ControlError::from_domain(c.error).into_response();
    EXPECT_EQ(response.status, c.status) << c.body;
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.headers.find("Content-Type"), "application/json");
  }
}

TEST(ControlRecords, WriteEveryMemberInOrderWithNullForAbsentValues) {
  using domain::DevelopmentLinkState;
  using domain::DevelopmentLinkView;
  using domain::PackageType;
  using domain::PluginStatus;
  using domain::PluginStatusRecord;

  // The two empty members are the error code and the message, and without them the error is
  // written as null rather than left out.
  EXPECT_EQ(plugin_status_json("clock", PluginStatusRecord{PluginStatus::Available, {}, {}}),
            R"({"pluginId":"clock","status":"available","error":null})");
  EXPECT_EQ(plugin_status_json("clock", PluginStatusRecord{PluginStatus::Error, "SPAWN_FAILED", "no node"}),
            R"({"pluginId":"clock","status":"error","error":{"code":"SPAWN_FAILED","message":"no node"}})");
  // Only a code and a message together make an error object.
  EXPECT_EQ(plugin_status_json("clock", PluginStatusRecord{PluginStatus::Stopped, "X", {}}),
            R"({"pluginId":"clock","status":"stopped","error":null})");

  // The two flags are shadowing and then installed. This link has false and true, the iconset
  // below true and false, so members written in swapped order would show.
  const DevelopmentLinkView plugin{PackageType::Plugin, "clock", "/src/clock", "/src/clock/dist",
                                   DevelopmentLinkState::Broken, false, true, "manifest missing"};
  // No built path is given here, yet the expected text repeats the source path instead of writing
  // null.
  const DevelopmentLinkView iconset{PackageType::Iconset, "glyphs", "/src/glyphs", std::nullopt,
                                    DevelopmentLinkState::Active, true, false, std::nullopt};
  EXPECT_EQ(development_link_json(plugin),
            R"({"type":"plugin","packageId":"clock","sourcePath":"/src/clock","builtPath":"/src/clock/dist",)"
            R"("state":"broken","shadowing":false,"installed":true,"error":"manifest missing"})");
  // An iconset link shows its source folder as its built folder.
  EXPECT_EQ(development_link_json(iconset),
            R"({"type":"iconset","packageId":"glyphs","sourcePath":"/src/glyphs","builtPath":"/src/glyphs",)"
            R"("state":"active","shadowing":true,"installed":false,"error":null})");
  EXPECT_EQ(development_links_json({}), "[]");
  // The same link twice gives two entries: the list is written as it comes, joined by a comma with
  // no space, and nothing is merged.
  EXPECT_EQ(development_links_json({iconset, iconset}),
            fmt::format("[{},{}]", development_link_json(iconset), development_link_json(iconset)));
}

}  // namespace
}  // namespace korvel::server::control
