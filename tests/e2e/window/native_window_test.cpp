// The built program with its native window on a display and a session bus of the test's own: the
// window opens on the bridge and its page connects; a set-up that fails ends the program with its
// code and no window opened; a close ends the program or, with a tray that
// shows the icon, hides the window until the tray, a second launch or the page brings it back; the
// tray's menu is driven over D-Bus as a desktop's tray would; the window's size and place survive a
// restart; its drop-downs are readable as the display shows them; and restarts asked for in the
// window while devices are connected each come back serving devices, with no zombie of the program
// before and no descriptor more; and a SIGTERM as a restart starts ends it with no window opened and
// no device let in; the window after a restart is shown with the time of the click that asked for
// it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>
#include <memory>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/front_end.hpp"
#include "e2e/program_child.hpp"
#include "e2e/window/desktop_session.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::e2e {
namespace {

using namespace std::chrono_literals;
using test::StatusNotifierWatcher;

// The contrast ratio of two colours as accessibility guidelines define it (1 to 21; text wants 4.5).
double luminance(std::uint32_t rgb) {
  const auto linear = [](std::uint32_t channel) {
    const double c = static_cast<double>(channel & 0xffu) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(rgb >> 16) + 0.7152 * linear(rgb >> 8) + 0.0722 * linear(rgb);
}

double contrast(std::uint32_t a, std::uint32_t b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int distance(std::uint32_t a, std::uint32_t b) {
  int sum = 0;
  for (int shift : {0, 8, 16}) sum += std::abs(static_cast<int>((a >> shift) & 0xffu) - static_cast<int>((b >> shift) & 0xffu));
  return sum;
}

struct Box {
  int left = 0;
  int top = 0;
  int right = 0;  // past the last column
  int bottom = 0;  // past the last row
};

// The first control at the head of the content, right of the navigation: the topmost block of rows
// that stand out from the page over a long stretch. Text alone stands out in short runs only; on
// the Boards screen that block is the profile's drop-down.
std::optional<Box> first_control(const test::Screenshot& shot) {
  const std::uint32_t page = shot.at(shot.width - 4, shot.height - 4);
  const auto differs = [&](int x, int y) { return distance(shot.at(x, y), page) > 12; };
  int content = 0;
  while (content < shot.width && differs(content, shot.height - 4)) ++content;
  // The longest stretch of the row that is not the page, as [from, to).
  const auto stretch = [&](int y) {
    std::pair<int, int> longest{content, content};
    for (int x = content; x < shot.width;) {
      if (!differs(x, y)) {
        ++x;
        continue;
      }
      const int from = x;
      while (x < shot.width && differs(x, y)) ++x;
      if (x - from > longest.second - longest.first) longest = {from, x};
    }
    return longest;
  };
  constexpr int long_stretch = 80;
  for (int y = 0; y < std::min(shot.height, 200); ++y) {
    const auto [from, to] = stretch(y);
    if (to - from < long_stretch) continue;
    int bottom = y + 1;
    while (bottom < shot.height) {
      const auto [f, t] = stretch(bottom);
      if (t - f < long_stretch || t <= from || f >= to) break;
      ++bottom;
    }
    return Box{from, y, to, bottom};
  }
  return std::nullopt;
}

struct Legibility {
  std::uint32_t background = 0;
  std::uint32_t text = 0;
  double ratio = 0;
};

// Inside the control's frame and left of its arrow: its most common colour is the background, and
// the text is what stands out most from it (the 2% of pixels that stand out most, so that a stray
// pixel of the edge's smoothing does not count).
std::optional<Legibility> legibility(const test::Screenshot& shot, const Box& box) {
  std::map<std::uint32_t, int> counts;
  std::vector<std::uint32_t> inside;
  for (int y = box.top + 3; y < box.bottom - 3; ++y) {
    for (int x = box.left + 4; x < box.right - 26; ++x) {
      inside.push_back(shot.at(x, y));
      ++counts[inside.back()];
    }
  }
  if (inside.size() < 200) return std::nullopt;
  Legibility seen;
  seen.background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  std::sort(inside.begin(), inside.end(), [&](std::uint32_t a, std::uint32_t b) {
    return contrast(a, seen.background) > contrast(b, seen.background);
  });
  seen.text = inside[inside.size() / 50];
  seen.ratio = contrast(seen.text, seen.background);
  return seen;
}

// The files the window's library watches the machine's memory through: it opens them in a time of
// its own after the start (late on a loaded machine) and keeps them for the rest of the process, so
// one image may hold them and the one before not yet.
bool watches_memory(const std::string& link) {
  return link == "/proc/meminfo" || link == "/proc/zoneinfo" || link.starts_with("/sys/fs/cgroup/") ||
         (link.starts_with("/proc/") && link.ends_with("/cgroup"));
}

// What the process's descriptors lead to, sockets and the memory watch left out: sockets come and
// go with the connections; the rest is what the program holds for its life.
std::vector<std::string> lasting_descriptors(pid_t pid) {
  std::vector<std::string> links;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    const std::string link = std::filesystem::read_symlink(it->path(), unreadable).string();
    if (unreadable || link.starts_with("socket:") || watches_memory(link)) continue;
    links.push_back(it->path().filename().string() + " " + link);
  }
  return links;
}

// The children of the process that have ended and wait to be reaped.
std::vector<std::string> zombie_children(pid_t pid) {
  std::vector<std::string> zombies;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && it != end; it.increment(error)) {
    std::ifstream children(it->path() / "children");
    for (pid_t child = 0; children >> child;) {
      std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
      std::string text;
      std::getline(stat, text);
      if (text.find(") Z ") != std::string::npos) zombies.push_back(text);
    }
  }
  return zombies;
}

// Every process below `pid` (its children, theirs, and so on).
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> found;
  std::vector<pid_t> parents{pid};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(parent) + "/task", error), end;
         !error && it != end; it.increment(error)) {
      std::ifstream children(it->path() / "children");
      for (pid_t child = 0; children >> child;) {
        found.push_back(child);
        parents.push_back(child);
      }
    }
  }
  return found;
}

// The processes below `pid` that began with SIGINT or SIGTERM blocked (their status's SigBlk), each
// with its name: such a helper cannot be ended by SIGTERM.
std::vector<std::string> blocking_termination(pid_t pid) {
  const unsigned long long termination = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  std::vector<std::string> blocking;
  for (const pid_t child : descendants(pid)) {
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    std::string name;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Name:")) name = line.substr(5);
      if (line.starts_with("SigBlk:") && (std::stoull(line.substr(7), nullptr, 16) & termination) != 0) {
        blocking.push_back(std::to_string(child) + name + " " + line);
      }
    }
  }
  return blocking;
}

// The window's _NET_WM_USER_TIME: the display server's time of the last input the window's program
// says the user gave it, which a window manager compares with the focused window's before it lets
// a new window take the focus; nothing while the window has none.
std::optional<unsigned long> user_time(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, "_NET_WM_USER_TIME", False);
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data) !=
          Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<unsigned long> time;
  if (type == XA_CARDINAL && format == 32 && count == 1) time = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return time;
}

// Devices that register, wait on their socket until the program lets them go and connect again
// shortly after; each board the program gives them is counted.
class ComingBackDevices {
 public:
  ComingBackDevices(std::uint16_t port, int count) {
    for (int device = 0; device < count; ++device) {
      threads_.emplace_back([this, port, device] {
        while (!done_) {
          try {
            server::testkit::WsClient phone(port, "/ws/client");
            phone.send_text(registration("Device " + std::to_string(device)));
            if (next_event(phone).value("event", "") == "clientState") ++boards_;
            while (!done_ && phone.read_text()) {
            }
          } catch (const std::exception&) {
            // The program is not there (yet): try again shortly.
          }
          std::this_thread::sleep_for(20ms);
        }
      });
    }
  }
  ~ComingBackDevices() {
    done_ = true;
    for (auto& thread : threads_) thread.join();
  }
  int boards() const { return boards_.load(); }

 private:
  std::atomic<bool> done_{false};
  std::atomic<int> boards_{0};
  std::vector<std::thread> threads_;
};

class NativeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      display_ = std::make_unique<test::VirtualDisplay>();
    } catch (const std::exception& e) {
      GTEST_SKIP() << "no display can be made here: " << e.what();
    }
    bus_ = std::make_unique<test::SessionBus>();
    // What the program sees besides its data folder: this desktop and nothing of the caller's.
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    ::setenv("KORVEL_WINDOW", "native", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    port_ = free_port();
  }

  void write_settings(bool tray) {
    std::ofstream(data_ / "store.json") << nlohmann::ordered_json{
        {"version", 1},
        {"settings",
         {{"server", {{"port", port_}, {"connectionPolicy", "allowAll"}}},
          {"tray", {{"enabled", tray}}},
          {"analytics", {{"enabled", false}}}}}}
                                               .dump();
  }

  std::unique_ptr<Child> launch() {
    return std::make_unique<Child>(std::vector<std::string>{KORVEL_BINARY},
                                   std::vector<std::string>{"KORVEL_DATA_DIR=" + data_.path().string(), "NO_COLOR=1",
                                                            "KORVEL_RESOURCE_DIR=" + (data_ / "resources").string()});
  }

  // Waits for the page to ask for its window, then finds it on the display.
  Window shown_window(Child& korvel) {
    EXPECT_TRUE(korvel.wait_for_line("The main window was shown", 90s)) << korvel.output();
    const std::optional<Window> window = test::find_window(display_->x(), korvel.pid(), "Korvel", 10s);
    EXPECT_TRUE(window) << korvel.output();
    if (!window) return 0;
    EXPECT_TRUE(test::wait_viewable(display_->x(), *window, true, 10s));
    return *window;
  }

  // A page that leads to the window's own address (with its token), which the program handed its
  // view: what the bridge's commands are asked through, as the window's Settings screen asks.
  std::optional<std::filesystem::path> window_address(Child& korvel) {
    const std::optional<std::string> url = test::launch_url_in_memory(korvel.pid());
    if (!url) return std::nullopt;
    const std::filesystem::path launch_file = data_ / "window-address.html";
    std::ofstream(launch_file) << "<meta http-equiv=\"refresh\" content=\"0; url=" << *url << "\">";
    return launch_file;
  }

  // The same, once set-up has completed (the restarts are asked for of a program that is up):
  // nothing when it does not complete or the address is not found.
  std::optional<std::filesystem::path> settled_window_address(Child& korvel) {
    if (korvel.output().find("setup complete") == std::string::npos && !korvel.wait_for_line("setup complete", 60s)) {
      return std::nullopt;
    }
    return window_address(korvel);
  }

  bool serves_devices() {
    server::testkit::WsClient phone(port_, "/ws/client");
    phone.send_text(R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"Phone"}}})");
    return next_event(phone).value("event", "") == "clientState";
  }

  std::unique_ptr<test::VirtualDisplay> display_;
  std::unique_ptr<test::SessionBus> bus_;
  test::TempDir data_;
  std::uint16_t port_ = 0;
};

TEST_F(NativeWindowTest, OpensOnTheBridgeWithItsPageConnectedAndACloseEndsTheProgramWhenNoTrayShowsTheIcon) {
  struct Case {
    const char* name;
    bool tray;
    bool watcher;
    bool host;
  };
  for (const Case& c : {Case{"the tray off", false, true, true}, Case{"the tray on, no watcher", true, false, false},
                        Case{"the tray on, a watcher without a host", true, true, false}}) {
    SCOPED_TRACE(c.name);
    write_settings(c.tray);
    std::optional<StatusNotifierWatcher> watcher;
    if (c.watcher) watcher.emplace(bus_->address(), c.host);
    auto korvel = launch();
    const Window window = shown_window(*korvel);
    ASSERT_NE(window, 0u);
    // The page that asked holds its event socket: it runs the front-end from the bridge.
    EXPECT_NE(korvel->output().find("The main window was shown pages=1"), std::string::npos) << korvel->output();
    const test::WindowBox box = test::window_box(display_->x(), window);
    EXPECT_EQ(box.width, 960);
    EXPECT_EQ(box.height, 640);
    if (c.tray && c.watcher) {
      ASSERT_TRUE(watcher->wait_for_item(10s));
    }

    if (korvel->output().find("setup complete") == std::string::npos) {
      ASSERT_TRUE(korvel->wait_for_line("setup complete", 60s)) << korvel->output();
    }
    EXPECT_TRUE(std::filesystem::exists(data_ / "korvel-control.json"));

    test::request_close(display_->x(), window);
    EXPECT_EQ(korvel->stop(0, 60s), 0) << korvel->output();
    EXPECT_NE(korvel->output().find("Korvel stopped"), std::string::npos) << korvel->output();
    // The shutdown ran: it stops the control channel, which takes its descriptor away.
    EXPECT_FALSE(std::filesystem::exists(data_ / "korvel-control.json"));
  }
}

// The window opens only once set-up has built everything: a set-up that fails is told and ends the
// program with set-up's code, and no window ever opened on a program that is not there.
TEST_F(NativeWindowTest, ASetUpFailureIsToldAndEndsTheProgramWith101WithNoWindowOpened) {
  write_settings(false);
  // A folder where the database file belongs: it cannot be opened.
  std::filesystem::create_directories(data_ / "db.sqlite");
  auto korvel = launch();
  ASSERT_TRUE(korvel->wait_for_line("running the application failed error=Database setup failed", 90s))
      << korvel->output();
  EXPECT_EQ(korvel->stop(0, 60s), 101) << korvel->output();
  const std::string output = korvel->output();
  EXPECT_EQ(output.find("The main window opened"), std::string::npos) << output;
  EXPECT_EQ(output.find("setup complete"), std::string::npos) << output;
}

TEST_F(NativeWindowTest, WithATrayThatShowsTheIconACloseHidesTheWindowUntilTheTrayOrASecondLaunchShowsIt) {
  write_settings(true);
  StatusNotifierWatcher watcher(bus_->address(), true);
  auto korvel = launch();
  const Window window = shown_window(*korvel);
  ASSERT_NE(window, 0u);
  const std::optional<std::string> item = watcher.wait_for_item(20s);
  ASSERT_TRUE(item) << korvel->output();
  EXPECT_EQ(watcher.menu_labels(*item), (std::vector<std::string>{"Open", "Quit"}));

  const auto close_and_check_hidden = [&] {
    test::request_close(display_->x(), window);
    EXPECT_TRUE(test::wait_viewable(display_->x(), window, false, 10s)) << korvel->output();
    EXPECT_TRUE(serves_devices()) << korvel->output();
  };
  close_and_check_hidden();
  watcher.click_menu_entry(*item, 1);  // Open
  EXPECT_TRUE(test::wait_viewable(display_->x(), window, true, 10s)) << korvel->output();

  close_and_check_hidden();
  watcher.activate(*item);  // the tray's left click
  EXPECT_TRUE(test::wait_viewable(display_->x(), window, true, 10s)) << korvel->output();

  close_and_check_hidden();
  {
    auto second = launch();
    EXPECT_EQ(second->stop(0, 30s), 0) << second->output();
  }
  EXPECT_TRUE(test::wait_viewable(display_->x(), window, true, 10s)) << korvel->output();

  watcher.click_menu_entry(*item, 2);  // Quit
  EXPECT_EQ(korvel->stop(0, 60s), 0) << korvel->output();
  EXPECT_FALSE(watcher.has_owner(*item));
}

TEST_F(NativeWindowTest, ItsSizeAndPlaceSurviveARestart) {
  write_settings(false);
  const test::WindowBox moved{120, 90, 1100, 720};
  {
    auto korvel = launch();
    const Window window = shown_window(*korvel);
    ASSERT_NE(window, 0u);
    test::move_resize(display_->x(), window, moved);
    for (int i = 0; i < 100; ++i) {
      const test::WindowBox now = test::window_box(display_->x(), window);
      if (now.width == moved.width && now.x == moved.x) break;
      std::this_thread::sleep_for(50ms);
    }
    // The program hears of the move through its own connection: give it the moment it takes.
    std::this_thread::sleep_for(500ms);
    test::request_close(display_->x(), window);
    ASSERT_EQ(korvel->stop(0, 60s), 0) << korvel->output();
  }
  std::ifstream stored(data_ / ".window-state.json");
  const auto state = nlohmann::json::parse(stored, nullptr, false);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state.at("main").at("width"), moved.width) << state.dump();
  EXPECT_EQ(state.at("main").at("x"), moved.x) << state.dump();

  auto korvel = launch();
  const Window window = shown_window(*korvel);
  ASSERT_NE(window, 0u);
  const test::WindowBox box = test::window_box(display_->x(), window);
  EXPECT_EQ(box.x, moved.x);
  EXPECT_EQ(box.y, moved.y);
  EXPECT_EQ(box.width, moved.width);
  EXPECT_EQ(box.height, moved.height);
  EXPECT_EQ(korvel->stop(SIGTERM, 60s), 0) << korvel->output();
}

TEST_F(NativeWindowTest, ItsDropDownsShowTheirTextReadablyOnTheirBackground) {
  write_settings(false);
  auto korvel = launch();
  const Window window = shown_window(*korvel);
  ASSERT_NE(window, 0u);
  // The page may still be painting its first screen: it is looked at until its drop-down reads well
  // or the time is up, and then the last look is what is told.
  std::optional<Box> box;
  std::optional<Legibility> seen;
  for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (const std::optional<test::Screenshot> shot = test::capture(display_->x(), window)) {
      box = first_control(*shot);
      seen = box ? legibility(*shot, *box) : std::nullopt;
      if (seen && seen->ratio >= 4.5) break;
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(box) << "no drop-down found at the head of the Boards screen";
  ASSERT_TRUE(seen) << "the drop-down at " << box->left << "," << box->top << " is too small to read";
  EXPECT_GE(seen->ratio, 4.5) << fmt::format("text #{:06x} on #{:06x} in the drop-down at {},{} {}x{}", seen->text,
                                             seen->background, box->left, box->top, box->right - box->left,
                                             box->bottom - box->top);
  EXPECT_EQ(korvel->stop(SIGTERM, 60s), 0) << korvel->output();
}

TEST_F(NativeWindowTest, RestartsWithDevicesConnectedComeBackServingThemWithNoZombieAndNoDescriptorMore) {
  write_settings(false);
  auto korvel = launch();
  ASSERT_NE(shown_window(*korvel), 0u);
  const std::optional<std::filesystem::path> launch_file = settled_window_address(*korvel);
  ASSERT_TRUE(launch_file) << "set-up did not complete or the window's address is not in the program's memory\n"
                           << korvel->output();
  // Three devices stay connected.
  ComingBackDevices devices(port_, 3);

  const int rounds = std::getenv("KORVEL_WINDOW_RESTARTS") ? std::atoi(std::getenv("KORVEL_WINDOW_RESTARTS"))
                                                          : KORVEL_WINDOW_RESTARTS_DEFAULT;
  // The window's view runs in helper processes of the program (started by the view's library, not
  // by the program): each can be ended by SIGTERM, which a restart sends them. A helper blocks
  // every signal for a moment of its own now and then (for some milliseconds while it starts, more
  // on a loaded machine), so a look that finds one blocking is taken again: one that began with
  // them blocked blocks them at every look.
  const auto helpers_end_on_sigterm = [&] {
    EXPECT_FALSE(descendants(korvel->pid()).empty()) << "the window's view has no helper process";
    EXPECT_TRUE(eventually([&] { return blocking_termination(korvel->pid()).empty(); }, 5s))
        << ::testing::PrintToString(blocking_termination(korvel->pid()));
  };
  helpers_end_on_sigterm();
  std::optional<std::size_t> first;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("restart " + std::to_string(round + 1));
    try {
      FrontEnd window(*launch_file);
      (void)window.invoke("restart_app", nlohmann::json::object());
    } catch (const std::exception&) {
      // The answer may be lost with the program that restarts.
    }
    ASSERT_TRUE(korvel->wait_for_line("Korvel stopped")) << korvel->output();
    // The window opens beside set-up: it may show before the start-up has finished, or after.
    ASSERT_TRUE(korvel->wait_for_line("The main window was shown", 90s)) << korvel->output();
    const std::string output = korvel->output();
    if (output.find("setup complete", output.rfind("Korvel stopped")) == std::string::npos) {
      ASSERT_TRUE(korvel->wait_for_line("setup complete")) << korvel->output();
    }
    ASSERT_EQ(korvel->output().find("Server failed to start"), std::string::npos) << korvel->output();
    EXPECT_TRUE(serves_devices()) << korvel->output();
    // Still known by its own name, however many times it started itself again.
    EXPECT_EQ(process_name(korvel->pid()), "korvel");
    helpers_end_on_sigterm();
    // The program before's helpers are gone: not one is left a zombie (a child that has just ended
    // is reaped within moments).
    EXPECT_TRUE(eventually([&] { return zombie_children(korvel->pid()).empty(); }, 10s))
        << ::testing::PrintToString(zombie_children(korvel->pid()));
    // The fewest seen over a moment: a file the window opens for a while is not counted.
    std::vector<std::string> lasting = lasting_descriptors(korvel->pid());
    for (int look = 0; look < 10; ++look) {
      std::this_thread::sleep_for(50ms);
      std::vector<std::string> now = lasting_descriptors(korvel->pid());
      if (now.size() < lasting.size()) lasting = std::move(now);
    }
    EXPECT_EQ(std::count_if(lasting.begin(), lasting.end(),
                            [](const std::string& link) { return link.find("korvel.log") != std::string::npos; }),
              1)
        << "the day's log is open once";
    if (!first) first = lasting.size();
    std::string listed;
    for (const std::string& link : lasting) listed += link + "\n";
    EXPECT_LE(lasting.size(), *first + 2) << "descriptors pile up across restarts:\n" << listed;
  }
  EXPECT_EQ(korvel->stop(SIGTERM, 60s), 0) << korvel->output();
}

// A SIGTERM right as the program before a restart has stopped is the new start's exit request
// (or, heard before the exec, the exit of the program before): that start ends, with 0, opening no
// window and letting in none of the devices that came back meanwhile, only to send them away.
TEST_F(NativeWindowTest, ASigtermAsARestartStartsEndsItWithNoWindowOpenedAndNoDeviceLetIn) {
  write_settings(false);
  auto korvel = launch();
  ASSERT_NE(shown_window(*korvel), 0u);
  const std::optional<std::filesystem::path> launch_file = settled_window_address(*korvel);
  ASSERT_TRUE(launch_file) << "set-up did not complete or the window's address is not in the program's memory\n"
                           << korvel->output();
  ComingBackDevices devices(port_, 3);
  ASSERT_TRUE(eventually([&] { return devices.boards() == 3; }, 30s));

  std::future<void> asked = std::async(std::launch::async, [&launch_file] {
    try {
      FrontEnd window(*launch_file);
      (void)window.invoke("restart_app", nlohmann::json::object());
    } catch (const std::exception&) {
    }
  });
  ASSERT_TRUE(korvel->wait_for_line("Korvel stopped")) << korvel->output();
  const int before = devices.boards();
  EXPECT_EQ(korvel->stop(SIGTERM, 60s), 0) << korvel->output();
  asked.get();
  const std::string output = korvel->output();
  const std::string after = output.substr(output.find("Korvel stopped"));
  EXPECT_EQ(after.find("The main window opened"), std::string::npos) << output;
  EXPECT_EQ(after.find("Client connected"), std::string::npos) << output;
  EXPECT_EQ(devices.boards(), before) << output;
}

// The restart is asked for from the window, by the user's click: the new window is shown as the
// answer to that click (with its time), so that the desktop brings it to the front as it did the
// first window, rather than behind the window that had the focus meanwhile.
TEST_F(NativeWindowTest, ARestartedWindowIsShownWithTheTimeOfTheUsersLastInputInTheWindowBefore) {
  write_settings(false);
  auto korvel = launch();
  const Window first = shown_window(*korvel);
  ASSERT_NE(first, 0u);
  const std::optional<std::filesystem::path> launch_file = window_address(*korvel);
  ASSERT_TRUE(launch_file) << "the window's address is not in the program's memory";
  EXPECT_FALSE(user_time(display_->x(), first)) << "a window nobody touched says it was";
  // A click near the window's lower right corner, where the page has nothing to press.
  const test::WindowBox box = test::window_box(display_->x(), first);
  XTestFakeMotionEvent(display_->x(), -1, box.x + box.width - 6, box.y + box.height - 6, CurrentTime);
  XTestFakeButtonEvent(display_->x(), 1, True, CurrentTime);
  XTestFakeButtonEvent(display_->x(), 1, False, CurrentTime);
  XSync(display_->x(), False);
  std::optional<unsigned long> clicked;
  ASSERT_TRUE(eventually([&] { return (clicked = user_time(display_->x(), first)).has_value(); }, 10s));
  ASSERT_NE(*clicked, 0u);

  try {
    FrontEnd window(*launch_file);
    (void)window.invoke("restart_app", nlohmann::json::object());
  } catch (const std::exception&) {
    // The answer may be lost with the program that restarts.
  }
  ASSERT_TRUE(korvel->wait_for_line("Korvel stopped")) << korvel->output();
  const Window second = shown_window(*korvel);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(user_time(display_->x(), second), clicked) << korvel->output();
  EXPECT_EQ(korvel->stop(SIGTERM, 60s), 0) << korvel->output();
}

}  // namespace
}  // namespace korvel::e2e
