/*
 * Checks which addresses the front end may have opened and how they reach the program that opens
 * them. Most checks go through run_open_url with a recording opener, which shows whether an
 * address was passed on and how the outcome is answered. The last test starts a real script in a
 * temporary folder to see the exact argument a program receives.
 */
#include "desktop/frontend/opener.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/bridge/window.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::desktop::frontend {
namespace {

using shell::Json;

// Keeps the address before it reports a failure, so a test can tell an address that was never
// passed on from one whose opening failed.
class RecordingOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override {
    opened.push_back(url);
    if (failure) return std::unexpected(*failure);
    return {};
  }
  std::vector<std::string> opened;
  std::optional<std::string> failure;
};

TEST(FrontendOpener, OnlyWebAddressesWithAHostAndMailOrPhoneAddressesAreOpened) {
  struct Case {
    const char* url;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"https://example.test/docs?a=1#top", true},
      {"HTTP://example.test", true},
      {"https://example.test/?q=$(touch${IFS}x);a|b", true},
      {"mailto:someone@example.test", true},
      {"TEL:+123", true},
      {"mailto:", false},
      {"file:///etc/passwd", false},
      {"ftp://example.test", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"https://", false},
      {"https:///path", false},
      {"https://example.test/a b", false},
      {"https://example.test/\n--x", false},
      {"http:example.test", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // A new opener for each case keeps the recorded list down to this one address.
    RecordingOpener opener;
    const Json answer = run_open_url(Json{{"url", c.url}}, &opener);
    EXPECT_EQ(answer.at("ok").get<bool>(), c.opened) << c.url;
    if (c.opened) {
      EXPECT_EQ(answer, Json::parse(R"({"ok":true,"value":null})")) << c.url;
      EXPECT_EQ(opener.opened, std::vector<std::string>{c.url}) << c.url;
    } else {
      EXPECT_TRUE(opener.opened.empty()) << c.url;
      EXPECT_FALSE(answer.at("error").get<std::string>().empty()) << c.url;
    }
  }
}

TEST(FrontendOpener, ArgumentsWithoutAnAddressAndAFailingOpenerAreErrors) {
  RecordingOpener opener;
  // A url that is a number is treated just like a missing one, and the opener is not called.
  for (const char* text : {"null", "[]", "{}", R"({"url": 5})"}) {
    const Json answer = run_open_url(Json::parse(text), &opener);
    EXPECT_EQ(answer, Json::parse(R"({"ok":false,"error":"open_url needs a url"})")) << text;
  }
  EXPECT_TRUE(opener.opened.empty());

  // The opener's own words become the error of the answer, unchanged.
  opener.failure = "cannot run xdg-open: No such file or directory";
  EXPECT_EQ(run_open_url(Json{{"url", "https://example.test"}}, &opener),
            (Json{{"ok", false}, {"error", "cannot run xdg-open: No such file or directory"}}));
}

// The address reaches the opener program as its one argument, byte for byte: nothing in it is read
// by a shell.
TEST(FrontendOpener, TheProgramGetsTheAddressAsItsOneArgument) {
  test::TempDir dir;
  const std::filesystem::path record = dir.path() / "argv";
  const std::filesystem::path script = dir.path() / "opener";
  {
    // The inner block closes the stream before the script is run: the text has to be flushed, and
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream out(script);
    // The script writes the number of its arguments and then the first one, so an address split in
    // two would show a count of 2.
    out << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << record.string() << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // If a shell read this address, the touch inside it would create the file "pwned". ${IFS} takes
  // the place of a space, which the address check would refuse.
  const std::string url = "https://example.test/?q=$(touch${IFS}" + (dir.path() / "pwned").string() + ");a|b&c`d`";
  ASSERT_TRUE(url_may_be_opened(url));

  auto done = shell::bridge::run_opener(script.string(), url);
  ASSERT_TRUE(done) << done.error();
  // The wait is bounded because get alone would block for as long as the script hangs. The record
  // is read only after the script has ended.
  ASSERT_EQ(done->wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(done->get(), 0);
  std::ifstream in(record);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));

  // A program that cannot be started is reported by open itself, as an error.
  const auto missing = make_url_opener((dir.path() / "no-such-opener").string())->open("https://example.test");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot run"), std::string::npos);
}

}  // namespace
}  // namespace korvel::desktop::frontend
