/*
 * Checks the way from a domain key to a key event on Linux. The first tests pin the tables that
 * turn a key into an input event code and an X keycode. The next ones drive KeyboardAdapter over a
 * pipe, where the written input_event records can be read back, and cover failed writes, missing
 * outputs and unknown codes. The last one starts a private X server and watches the keys change
 * there through a second connection.
 */
#include "platform/keyboard.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"
#include "test_support/child_process.hpp"
#include "test_support/temp_dir.hpp"

#include <X11/Xlib.h>

namespace korvel::platform {
namespace {

using domain::Key;
using test_support::run_async;

TEST(KeyMap, KeysHaveTheirInputEventCodes) {
  struct Case {
    Key key;
    std::uint16_t code;
  };
  const std::vector<Case> cases{
      {Key::KeyA, 30},         {Key::KeyQ, 16},          {Key::KeyZ, 44},        {Key::Digit0, 11},
      {Key::Digit1, 2},        {Key::F1, 59},            {Key::F10, 68},         {Key::F11, 87},
      {Key::F12, 88},          {Key::F13, 183},          {Key::F24, 194},        {Key::ArrowUp, 103},
      {Key::ArrowLeft, 105},   {Key::Delete, 111},       {Key::Enter, 28},       {Key::Escape, 1},
      {Key::Backquote, 41},    {Key::Quote, 40},         {Key::Backslash, 43},   {Key::Numpad0, 82},
      {Key::Numpad7, 71},      {Key::NumpadDivide, 98},  {Key::NumpadEnter, 96}, {Key::NumpadMultiply, 55},
      {Key::NumLock, 69},      {Key::PrintScreen, 99},   {Key::ScrollLock, 70},  {Key::Pause, 119},
      {Key::ControlRight, 97}, {Key::AltRight, 100},     {Key::MetaLeft, 125},   {Key::MetaRight, 126},
      {Key::MediaPlayPause, 164}, {Key::MediaTrackNext, 163}, {Key::MediaTrackPrevious, 165},
      {Key::MediaStop, 166},   {Key::AudioVolumeUp, 115}, {Key::AudioVolumeDown, 114}, {Key::AudioVolumeMute, 113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(as_str(c.key)));
    EXPECT_EQ(evdev_code(c.key), c.code);
    // X keycodes lie 8 above the input event codes: KeyA is 30 and 38, F13 is 183 and 191.
    EXPECT_EQ(x_keycode(c.key), c.code + 8);
  }
}

// Walks the codes from 0 up to key_count, so each of them must name a key. Two keys sharing a code
// would leave the set smaller than key_count. The X limit of 255 means that no input event code
// may exceed 247.
TEST(KeyMap, EveryKeyHasItsOwnCode) {
  std::set<std::uint16_t> codes;
  for (std::uint8_t code = 0; code < domain::key_count; ++code) {
    const Key key = *domain::key_from_code(code);
    SCOPED_TRACE(std::string(as_str(key)));
    EXPECT_GT(evdev_code(key), 0);
    // An X keycode is one byte.
    EXPECT_LE(evdev_code(key) + 8, 255);
    codes.insert(evdev_code(key));
  }
  EXPECT_EQ(codes.size(), domain::key_count);
}

// Owns both ends until take() gives one away. The slot then holds -1 and the destructor skips it;
// otherwise the descriptor would be closed twice, perhaps hitting an unrelated file that had
// reused the number.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Hands one end over to its new owner.
  int take(int index) { return std::exchange(fds[index], -1); }
  std::array<int, 2> fds{-1, -1};
};

TEST(UinputOutput, WritesEachKeyEventFollowedByAReport) {
  Pipe pipe;
  KeyboardAdapter keyboard(std::make_unique<UinputOutput>(pipe.take(1), false), "");
  EXPECT_TRUE(keyboard.has_permission());
  EXPECT_TRUE(run_async(keyboard.press(domain::key_code(Key::ShiftLeft))));
  EXPECT_TRUE(run_async(keyboard.release(domain::key_code(Key::F13))));

  std::array<input_event, 4> events{};
  // Both calls have finished, so their records are already waiting in the pipe and one read
  // collects them. Fewer than four records would give a short count and fail the check.
  ASSERT_EQ(::read(pipe.fds[0], events.data(), sizeof events), static_cast<ssize_t>(sizeof events));
  struct Expected {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
  };
  // 42 is ShiftLeft and 183 is F13; value 1 is down and 0 is up. Each key event needs its own
  // SYN_REPORT, which marks the end of a group of input events for the reader.
  const std::array<Expected, 4> expected{{
      {EV_KEY, 42, 1},
      {EV_SYN, SYN_REPORT, 0},
      {EV_KEY, 183, 0},
      {EV_SYN, SYN_REPORT, 0},
  }};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].type, expected[i].type);
    EXPECT_EQ(events[i].code, expected[i].code);
    EXPECT_EQ(events[i].value, expected[i].value);
  }
}

TEST(UinputOutput, AFailedWriteIsAnInfrastructureError) {
  Pipe pipe;
  // The read end cannot be written to.
  KeyboardAdapter keyboard(std::make_unique<UinputOutput>(pipe.take(0), false), "");
  const auto sent = run_async(keyboard.press(domain::key_code(Key::KeyA)));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), domain::DomainErrorKind::Infrastructure);
  // Only the text up to the colon is compared, so the cause that follows may vary.
  EXPECT_NE(sent.error().to_string().find("Failed to send key KeyA: "), std::string::npos) << sent.error().to_string();
}

TEST(KeyboardAdapter, WithoutAnyOutputEveryKeyFailsNamingBothCauses) {
  test::TempDir temp("korvel-keyboard");
  // A file that opens but is no uinput device.
  std::ofstream(temp / "not-uinput") << "";
  struct Case {
    std::filesystem::path device;
    std::string uinput_cause;
  };
  // The first device cannot be opened at all. The second opens, but as an ordinary file it fails
  // the first uinput set-up request, so the message must name a different cause.
  const std::vector<Case> cases{
      {"/nonexistent/uinput", "/nonexistent/uinput could not be opened"},
      {temp / "not-uinput", (temp / "not-uinput").string() + ": UI_SET_EVBIT failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device.string());
    // Created before the keyboard, so it also catches what is logged while the outputs are being
    // set up.
    support::log::ScopedCapture log;
    // An empty display name rules out X as well, whatever display the machine running the test
    // has.
    auto keyboard = make_keyboard({.uinput_device = c.device, .display = std::string()});
    EXPECT_FALSE(keyboard->has_permission());
    // supports() depends on the key code alone, not on a working output: 120 is the last known
    // code and 121 the first one past it.
    EXPECT_TRUE(keyboard->supports(0));
    EXPECT_TRUE(keyboard->supports(120));
    EXPECT_FALSE(keyboard->supports(121));

    for (bool down : {true, false}) {
      SCOPED_TRACE(down);
      const std::uint8_t code = domain::key_code(Key::KeyA);
      const auto sent = down ? run_async(keyboard->press(code)) : run_async(keyboard->release(code));
      ASSERT_FALSE(sent);
      const std::string text = sent.error().to_string();
      EXPECT_EQ(sent.error().kind(), domain::DomainErrorKind::Infrastructure);
      EXPECT_NE(text.find(c.uinput_cause), std::string::npos) << text;
      EXPECT_NE(text.find("no X display is set"), std::string::npos) << text;
    }
    // Each failed event leaves its own entry, one for the press and one for the release, while the
    // general warning appears once per keyboard.
    EXPECT_EQ(log.find("Key event not sent", "desktop_lib::adapters::keyboard").size(), 2u);
    EXPECT_EQ(log.find("Hotkeys cannot send keys").size(), 1u);
  }
}

TEST(KeyboardAdapter, AnUnknownKeyCodeIsRefused) {
  Pipe pipe;
  KeyboardAdapter keyboard(std::make_unique<UinputOutput>(pipe.take(1), false), "");
  // The output works here, so the refusal comes from the code itself and has its own error kind,
  // not Infrastructure.
  const auto sent = run_async(keyboard.press(121));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), domain::DomainErrorKind::UnsupportedHotkeyKey);
}

// A private X server for the test, on a display number it picks itself.
class Xvfb {
 public:
  Xvfb() {
    const auto program = test::find_on_path("Xvfb");
    // Without the program server_ stays empty and found() is false, which lets the test skip
    // itself instead of failing.
    if (!program) return;
    server_.emplace(*program, std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen",
                                                        "0", "320x240x24"});
    // With -displayfd the server writes its display number once it accepts clients.
    const auto line = server_->wait_for_line(
        [](std::string_view text) {
          // Other lines the server prints are passed over; only one made up entirely of digits
          // counts as the display number.
          return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(c) != 0; });
        },
        std::chrono::seconds(20));
    // A line "99" becomes ":99". If no number arrives within 20 seconds the name stays empty, so
    // callers must check display() as well as found().
    if (line) display_ = ":" + *line;
  }
  bool found() const { return server_.has_value(); }
  const std::string& display() const { return display_; }
  std::string output() const { return server_ ? server_->output() : std::string(); }

 private:
  std::optional<test::ChildProcess> server_;
  std::string display_;
};

// The server reports 256 keys as 32 bytes, one bit per keycode, lowest bit first. Keycode 38
// (KeyA) is bit 6 of byte 4, since 38 / 8 = 4 and 38 % 8 = 6.
bool key_is_down(Display* display, std::uint8_t keycode) {
  std::array<char, 32> keys{};
  XQueryKeymap(display, keys.data());
  return (static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8) & 1u) != 0;
}

TEST(XTestOutput, KeysGoDownAndUpOnTheDisplay) {
  Xvfb xvfb;
  if (!xvfb.found()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_FALSE(xvfb.display().empty()) << xvfb.output();

  // The missing uinput device leaves X as the only possible output.
  auto keyboard = make_keyboard({.uinput_device = "/nonexistent/uinput", .display = xvfb.display()});
  ASSERT_TRUE(keyboard->has_permission());
  // A separate connection, so the key state comes from the server and not from anything the
  // keyboard keeps for itself.
  Display* observer = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(observer, nullptr);

  for (Key key : {Key::KeyA, Key::F13, Key::MetaRight, Key::AudioVolumeMute}) {
    SCOPED_TRACE(std::string(as_str(key)));
    const std::uint8_t keycode = x_keycode(key);
    EXPECT_FALSE(key_is_down(observer, keycode));
    EXPECT_TRUE(run_async(keyboard->press(domain::key_code(key))));
    // Read without waiting, so the press must have reached the server by the time run_async
    // returns.
    EXPECT_TRUE(key_is_down(observer, keycode));
    EXPECT_TRUE(run_async(keyboard->release(domain::key_code(key))));
    EXPECT_FALSE(key_is_down(observer, keycode));
  }
  XCloseDisplay(observer);
}

}  // namespace
}  // namespace korvel::platform
