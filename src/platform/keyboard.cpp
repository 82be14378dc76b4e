/*
 * Turns key codes into press and release events and sends them through a uinput virtual keyboard
 * or, failing that, the XTEST extension of an X display. make_keyboard tries the two in that order
 * and hands the first that opens to a KeyboardAdapter, which maps a code to a Key and passes it
 * on. When neither opens, the adapter holds the joined failure texts and answers events for known
 * keys with them. Both outputs draw their codes from the one table evdev_codes, which also decides
 * what keys the virtual keyboard declares.
 */
#include "platform/keyboard.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "support/log/log.hpp"

// Last: Xlib defines macros (None, True, Status) that would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace korvel::platform {
namespace {

using domain::DomainError;
using domain::Key;
using domain::Result;

constexpr std::string_view keyboard_log = "desktop_lib::adapters::keyboard";

// Indexed by the key's code, in the order of `Key`.
constexpr std::array<std::uint16_t, domain::key_count> evdev_codes{
    // KeyA ... KeyZ
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
    // Digit0 ... Digit9
    KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9,
    // F1 ... F24
    KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12,
    KEY_F13, KEY_F14, KEY_F15, KEY_F16, KEY_F17, KEY_F18, KEY_F19, KEY_F20, KEY_F21, KEY_F22, KEY_F23, KEY_F24,
    // ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Home, End, PageUp, PageDown, Insert, Delete
    KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_HOME, KEY_END, KEY_PAGEUP, KEY_PAGEDOWN, KEY_INSERT, KEY_DELETE,
    // Enter, Escape, Tab, Space, Backspace
    KEY_ENTER, KEY_ESC, KEY_TAB, KEY_SPACE, KEY_BACKSPACE,
    // Backquote, Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Comma, Period, Slash
    KEY_GRAVE, KEY_MINUS, KEY_EQUAL, KEY_LEFTBRACE, KEY_RIGHTBRACE, KEY_BACKSLASH, KEY_SEMICOLON, KEY_APOSTROPHE,
    KEY_COMMA, KEY_DOT, KEY_SLASH,
    // Numpad0 ... Numpad9
    KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4, KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9,
    // NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal, NumpadEnter, NumLock
    KEY_KPPLUS, KEY_KPMINUS, KEY_KPASTERISK, KEY_KPSLASH, KEY_KPDOT, KEY_KPENTER, KEY_NUMLOCK,
    // PrintScreen, ScrollLock, Pause
    KEY_SYSRQ, KEY_SCROLLLOCK, KEY_PAUSE,
    // ControlLeft, ControlRight, ShiftLeft, ShiftRight, AltLeft, AltRight, MetaLeft, MetaRight
    KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTALT, KEY_RIGHTALT, KEY_LEFTMETA,
    KEY_RIGHTMETA,
    // MediaPlayPause, MediaTrackNext, MediaTrackPrevious, MediaStop
    KEY_PLAYPAUSE, KEY_NEXTSONG, KEY_PREVIOUSSONG, KEY_STOPCD,
    // AudioVolumeUp, AudioVolumeDown, AudioVolumeMute
    KEY_VOLUMEUP, KEY_VOLUMEDOWN, KEY_MUTE,
};

std::string keyboard_errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

// The table is indexed without a bounds check, so a Key's code must be below domain::key_count. A
// new Key needs its entry at the same position: an entry missing at the end still compiles and
// leaves a 0 there.
std::uint16_t evdev_code(Key key) { return evdev_codes[domain::key_code(key)]; }

// KeyA is 30 and becomes 38; the highest code in the table, F24 with 194, becomes 202, so the sum
// fits in eight bits.
std::uint8_t x_keycode(Key key) { return static_cast<std::uint8_t>(evdev_code(key) + 8); }

// ---- uinput ----

UinputOutput::UinputOutput(int fd, bool destroy_device) : fd_(fd), destroy_device_(destroy_device) {}

UinputOutput::~UinputOutput() {
  // The request needs the descriptor still open, so it comes before the close.
  if (destroy_device_) ::ioctl(fd_, UI_DEV_DESTROY);
  ::close(fd_);
}

// Declares the event types and keys first, then names the device and creates it: the kernel
// accepts no further capabilities once the device exists. Until the UinputOutput at the end takes
// the descriptor over, each failing step must close it itself, which is what `fail` is for.
std::unique_ptr<UinputOutput> UinputOutput::create(const std::filesystem::path& path, std::string& failure) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    failure = fmt::format("{} could not be opened ({})", path.string(), keyboard_errno_text(errno));
    return nullptr;
  }
  // The text is built before the close, because close may overwrite errno.
  auto fail = [&](const char* step) {
    failure = fmt::format("{}: {} failed ({})", path.string(), step, keyboard_errno_text(errno));
    ::close(fd);
    return nullptr;
  };
  if (::ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0 || ::ioctl(fd, UI_SET_EVBIT, EV_SYN) < 0) return fail("UI_SET_EVBIT");
  // The kernel drops events for keys the device never declared, so every code that `send` can
  // write is declared here.
  for (std::uint16_t code : evdev_codes) {
    if (::ioctl(fd, UI_SET_KEYBIT, static_cast<int>(code)) < 0) return fail("UI_SET_KEYBIT");
  }
  uinput_setup device{};
  device.id.bustype = BUS_VIRTUAL;
  device.id.vendor = 0x4b56;
  device.id.product = 0x0001;
  // The struct starts zeroed and at most UINPUT_MAX_NAME_SIZE - 1 bytes are copied, so the name
  // keeps its ending zero.
  std::strncpy(device.name, "Korvel virtual keyboard", UINPUT_MAX_NAME_SIZE - 1);
  if (::ioctl(fd, UI_DEV_SETUP, &device) < 0) return fail("UI_DEV_SETUP");
  if (::ioctl(fd, UI_DEV_CREATE) < 0) return fail("UI_DEV_CREATE");
  return std::make_unique<UinputOutput>(fd, true);
}

Result<void> UinputOutput::send(Key key, bool down) {
  // The key and the report that ends the event batch, in one write so that readers never see one
  // without the other.
  std::array<input_event, 2> events{};
  events[0].type = EV_KEY;
  events[0].code = evdev_code(key);
  // For EV_KEY, 1 is a press and 0 a release; 2 would mean autorepeat, which is not sent.
  events[0].value = down ? 1 : 0;
  events[1].type = EV_SYN;
  events[1].code = SYN_REPORT;
  events[1].value = 0;
  const ssize_t written = ::write(fd_, events.data(), sizeof events);
  if (written == static_cast<ssize_t>(sizeof events)) return {};
  // Only a negative result sets errno. A short write has no error number, so its text gives the
  // counts instead, such as "24 of 48 bytes written" where an input_event takes 24 bytes.
  const std::string why = written < 0 ? keyboard_errno_text(errno) : fmt::format("{} of {} bytes written", written, sizeof events);
  return std::unexpected(DomainError::infrastructure(fmt::format("Failed to send key {}: {}", as_str(key), why)));
}

// ---- XTEST ----

struct XTestOutput::State {
  Display* display = nullptr;
  // The keycode range the server reported when the connection was made; `send` refuses keycodes
  // outside it.
  int min_keycode = 0;
  int max_keycode = 0;
  // Xlib connections are not safe to share between threads without their own lock.
  std::mutex mutex;
};

XTestOutput::XTestOutput(std::unique_ptr<State> state) : state_(std::move(state)) {}

XTestOutput::~XTestOutput() {
  if (state_->display != nullptr) XCloseDisplay(state_->display);
}

std::unique_ptr<XTestOutput> XTestOutput::create(const std::string& display, std::string& failure) {
  // An empty name is refused here because Xlib would read the DISPLAY variable in its place,
  // although the set-up uses empty to mean no display.
  if (display.empty()) {
    failure = "no X display is set";
    return nullptr;
  }
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) {
    failure = fmt::format("the X display {} could not be opened", display);
    return nullptr;
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  // The call demands the four output arguments, but only its yes or no matters here. No State owns
  // the connection yet, so the failure branch closes it by hand.
  if (!XTestQueryExtension(connection, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(connection);
    failure = fmt::format("the X display {} has no XTEST extension", display);
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->display = connection;
  XDisplayKeycodes(connection, &state->min_keycode, &state->max_keycode);
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<XTestOutput>(new XTestOutput(std::move(state)));
}

Result<void> XTestOutput::send(Key key, bool down) {
  const int keycode = x_keycode(key);
  // Held to the end of the function, so that the event and the sync after it are not mixed with
  // another thread's use of the connection.
  std::lock_guard lock(state_->mutex);
  // A keycode the server does not know would be a protocol error, which Xlib answers by ending the
  // process; refuse it here instead.
  if (keycode < state_->min_keycode || keycode > state_->max_keycode) {
    return std::unexpected(DomainError::infrastructure(
        fmt::format("Failed to send key {}: the X display has no keycode {}", as_str(key), keycode)));
  }
  // The last argument is a delay in milliseconds; CurrentTime is 0, so the event is to happen at
  // once.
  if (!XTestFakeKeyEvent(state_->display, static_cast<unsigned>(keycode), down ? True : False, CurrentTime)) {
    return std::unexpected(
        DomainError::infrastructure(fmt::format("Failed to send key {}: the X display refused it", as_str(key))));
  }
  // A round trip, so that the event has reached the server when the step goes on.
  XSync(state_->display, False);
  return {};
}

// ---- the port ----

KeyboardAdapter::KeyboardAdapter(std::unique_ptr<KeyOutput> output, std::string unavailable)
    : output_(std::move(output)), unavailable_(std::move(unavailable)) {}

// Depends on the key map alone: a known key counts as supported even when no output is open, which
// has_permission tells apart.
bool KeyboardAdapter::supports(std::uint8_t key_code) { return domain::key_from_code(key_code).has_value(); }

bool KeyboardAdapter::has_permission() { return output_ != nullptr; }

void KeyboardAdapter::request_permission() {}

// The coroutine has no suspension point of its own, so the write or the X round trip runs to its
// end on the thread that awaits it.
boost::asio::awaitable<Result<void>> KeyboardAdapter::press(std::uint8_t key_code) { co_return send(key_code, true); }

boost::asio::awaitable<Result<void>> KeyboardAdapter::release(std::uint8_t key_code) {
  co_return send(key_code, false);
}

// The code is checked before the output, so an unknown code gives the unsupported-key error even
// when there is no output. Of the failures, only a missing output is logged here; the others go
// back to the caller without a log entry.
Result<void> KeyboardAdapter::send(std::uint8_t key_code, bool down) {
  const std::optional<Key> key = domain::key_from_code(key_code);
  if (!key) return std::unexpected(DomainError::unsupported_hotkey_key(std::to_string(key_code)));
  if (!output_) {
    DomainError error = DomainError::infrastructure(unavailable_);
    KLOG(error, keyboard_log, "Key event not sent", {{"key", as_str(*key)}, {"error", error.to_string()}});
    return std::unexpected(std::move(error));
  }
  return output_->send(*key, down);
}

// The result is never null. The failure text of each attempt is kept until both have failed, since
// a working second output makes the first text irrelevant.
std::shared_ptr<domain::KeyboardPort> make_keyboard(const KeyboardSetup& setup) {
  std::string uinput_failure;
  if (auto output = UinputOutput::create(setup.uinput_device, uinput_failure)) {
    KLOG(info, keyboard_log, "Keyboard output through uinput", {{"device", setup.uinput_device.string()}});
    return std::make_shared<KeyboardAdapter>(std::move(output), std::string());
  }
  std::string display;
  // A display given in the set-up wins even when it is empty, so a caller can rule out XTEST
  // whatever DISPLAY holds. With neither of them set, the name stays empty and XTestOutput::create
  // refuses it.
  if (setup.display) {
    display = *setup.display;
  } else if (const char* variable = std::getenv("DISPLAY")) {
    display = variable;
  }
  std::string x_failure;
  if (auto output = XTestOutput::create(display, x_failure)) {
    KLOG(info, keyboard_log, "Keyboard output through XTEST", {{"display", display}});
    return std::make_shared<KeyboardAdapter>(std::move(output), std::string());
  }
  std::string unavailable =
      fmt::format("No keyboard output is available: {}; and {}", uinput_failure, x_failure);
  KLOG(warn, keyboard_log, "Hotkeys cannot send keys", {{"error", unavailable}});
  // The null output is what makes has_permission false and lets `send` answer with this text.
  return std::make_shared<KeyboardAdapter>(nullptr, std::move(unavailable));
}

}  // namespace korvel::platform
