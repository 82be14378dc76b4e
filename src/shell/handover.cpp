#include "shell/handover.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace korvel::shell {

namespace {

constexpr const char* handover_variable = "KORVEL_HANDOVER";
// What a pipe holds without its reader, also where the user's pipes are at their limit; the paths
// travel only where they fit in it.
constexpr std::size_t max_handover_bytes = 4096;

std::optional<int> descriptor_in(std::string_view text) {
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc() || end != text.data() + text.size() || fd <= 2) return std::nullopt;
  return fd;
}

// Marks the descriptor close-on-exec; false when it is not open.
bool close_on_exec(int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

// The pipe's whole content; it was written and its write end closed before the exec, so the reads
// never wait (and a descriptor that is no such pipe is refused before any read).
std::optional<std::string> read_pipe(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > max_handover_bytes) return std::nullopt;
  }
}

// A path as one word of a line: every byte up to a space, a control character and "%" written as
// "%XX".
std::string escaped(const std::filesystem::path& path) {
  std::string out;
  for (const char c : path.native()) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '%') {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::filesystem::path> unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned byte = 0;
    if (text.size() - i < 3) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16);
    if (error != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(byte);
    i += 2;
  }
  std::filesystem::path path(std::move(out));
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// "bridge <fd> <token>", "screen <name>", "usertime <time>", "lock <fd>", "devices <fd>", "name
// <name>", "program <path>", "resources <path>" and "ended <pid> <ticks>", one a line.
Handover parse(std::string_view text) {
  Handover handover;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::size_t space = line.find(' ');
    const std::string_view kind = line.substr(0, space);
    line.remove_prefix(std::min(space + 1, line.size()));
    if (kind == "bridge") {
      const std::size_t gap = line.find(' ');
      if (gap == std::string_view::npos) continue;
      const std::optional<int> fd = descriptor_in(line.substr(0, gap));
      if (fd && close_on_exec(*fd)) handover.bridge = BridgeHandover{*fd, std::string(line.substr(gap + 1)), {}, 0};
    } else if (kind == "screen") {
      if (handover.bridge && handover_screen_allowed(line)) handover.bridge->screen = std::string(line);
    } else if (kind == "usertime") {
      std::uint32_t time = 0;
      const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), time);
      if (handover.bridge && error == std::errc() && end == line.data() + line.size()) handover.bridge->user_time = time;
    } else if (kind == "lock") {
      const std::optional<int> fd = descriptor_in(line);
      if (fd && close_on_exec(*fd)) handover.instance_lock = *fd;
    } else if (kind == "devices") {
      const std::optional<int> fd = descriptor_in(line);
      if (fd && close_on_exec(*fd)) handover.devices = *fd;
    } else if (kind == "name") {
      if (process_name_allowed(line)) handover.name = std::string(line);
    } else if (kind == "ended") {
      const std::size_t gap = line.find(' ');
      if (gap == std::string_view::npos) continue;
      platform::process::ProcessStart asked;
      const std::string_view pid = line.substr(0, gap);
      const std::string_view started = line.substr(gap + 1);
      const auto [pid_end, pid_error] = std::from_chars(pid.data(), pid.data() + pid.size(), asked.pid);
      const auto [started_end, started_error] =
          std::from_chars(started.data(), started.data() + started.size(), asked.started);
      if (pid_error == std::errc() && pid_end == pid.data() + pid.size() && asked.pid > 1 &&
          started_error == std::errc() && started_end == started.data() + started.size()) {
        handover.asked_to_end.push_back(asked);
      }
    } else if (kind == "program" || kind == "resources") {
      if (std::optional<std::filesystem::path> path = unescaped(line)) {
        (kind == "program" ? handover.program : handover.resources) = std::move(*path);
      }
    }
  }
  return handover;
}

// Every descriptor above the standard streams, close-on-exec.
void mark_all_close_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // A kernel without the flag: one by one.
  std::vector<int> open;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    if (const std::optional<int> fd = descriptor_in(it->path().filename().string())) open.push_back(*fd);
  }
  for (int fd : open) close_on_exec(fd);
}

// The descriptors above the standard streams that are open without close-on-exec. Right after a
// restart's exec these are what the program before let through, and nothing else: it marked every
// other one close-on-exec, and nothing of this image has opened one yet.
std::vector<int> crossed_descriptors() {
  std::vector<int> crossed;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    const std::optional<int> fd = descriptor_in(it->path().filename().string());
    if (!fd) continue;
    const int flags = ::fcntl(*fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) crossed.push_back(*fd);
  }
  return crossed;
}

}  // namespace

bool handover_screen_allowed(std::string_view screen) {
  constexpr std::size_t longest = 64;
  if (screen.empty() || screen.size() > longest) return false;
  return std::all_of(screen.begin(), screen.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool process_name_allowed(std::string_view name) {
  // The system keeps 15 bytes of a name.
  constexpr std::size_t longest = 15;
  if (name.empty() || name.size() > longest) return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::optional<Handover> take_handover() {
  const char* named = std::getenv(handover_variable);
  if (named == nullptr) return std::nullopt;
  const std::optional<int> fd = descriptor_in(named);
  ::unsetenv(handover_variable);
  if (!fd || !close_on_exec(*fd)) return std::nullopt;
  const std::optional<std::string> text = read_pipe(*fd);
  ::close(*fd);
  if (!text) return std::nullopt;
  // Listed before the lines are read, which mark what they name close-on-exec again.
  const std::vector<int> crossed = crossed_descriptors();
  Handover handover = parse(*text);
  // What crossed and is not taken up goes now, whatever it is: one that a line this start does not
  // know names (a newer program's), one of a line that is not whole, one that a later line of the
  // same kind replaced, one that no line names. Left open, it would reach every child that a
  // library starts without closing what it does not know.
  for (const int crossing : crossed) {
    if (crossing != handover.instance_lock && crossing != handover.devices &&
        (!handover.bridge || crossing != handover.bridge->listener)) {
      ::close(crossing);
    }
  }
  // Before any thread exists, which would take the name the process had before this.
  if (!handover.name.empty()) ::prctl(PR_SET_NAME, handover.name.c_str());
  return handover;
}

std::filesystem::path running_program() {
  constexpr const char* self = "/proc/self/exe";
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::read_symlink(self, error);
  if (error || resolved.empty()) return self;
  return resolved;
}

std::string running_name() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::error_code restart_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                const Handover& handover) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  std::string message;
  std::vector<int> crossing;
  if (handover.bridge && handover.bridge->listener > 2) {
    message += fmt::format("bridge {} {}\n", handover.bridge->listener, handover.bridge->token);
    crossing.push_back(handover.bridge->listener);
    if (handover_screen_allowed(handover.bridge->screen)) message += fmt::format("screen {}\n", handover.bridge->screen);
    if (handover.bridge->user_time != 0) message += fmt::format("usertime {}\n", handover.bridge->user_time);
  }
  if (handover.instance_lock > 2) {
    message += fmt::format("lock {}\n", handover.instance_lock);
    crossing.push_back(handover.instance_lock);
  }
  if (handover.devices > 2) {
    message += fmt::format("devices {}\n", handover.devices);
    crossing.push_back(handover.devices);
  }
  if (process_name_allowed(handover.name)) message += fmt::format("name {}\n", handover.name);
  // The paths last, each only where it still fits: the new start resolves what is missing itself.
  for (const auto& [kind, path] : {std::pair{"program", &handover.program}, std::pair{"resources", &handover.resources}}) {
    if (!path->is_absolute()) continue;
    std::string line = fmt::format("{} {}\n", kind, escaped(*path));
    if (message.size() + line.size() <= max_handover_bytes) message += line;
  }
  for (const platform::process::ProcessStart& asked : handover.asked_to_end) {
    std::string line = fmt::format("ended {} {}\n", asked.pid, asked.started);
    if (message.size() + line.size() <= max_handover_bytes) message += line;
  }
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return {errno, std::generic_category()};
  std::error_code failed;
  for (std::size_t written = 0; !failed && written < message.size();) {
    const ssize_t put = ::write(ends[1], message.data() + written, message.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) failed = {errno, std::generic_category()};
    if (put > 0) written += static_cast<std::size_t>(put);
  }
  ::close(ends[1]);
  crossing.push_back(ends[0]);
  // What a library opened without close-on-exec (a random device, say) stays behind too, or every
  // restart would add its copy; then only what is handed over is let through.
  if (!failed) mark_all_close_on_exec();
  if (!failed) {
    for (int fd : crossing) {
      if (::fcntl(fd, F_SETFD, 0) != 0) failed = {errno, std::generic_category()};
    }
  }
  if (!failed && ::setenv(handover_variable, std::to_string(ends[0]).c_str(), 1) != 0) {
    failed = {errno, std::generic_category()};
  }
  if (!failed) {
    // The running program's own file, not whatever a PATH lookup would find. By its own path, not
    // "/proc/self/exe": the exec names the process after the last part of the path it was given.
    ::execv(program.c_str(), argv.data());
    failed = {errno, std::generic_category()};
    // The file is gone or is no program any more (an upgrade under way, say): the image that
    // runs now is still there, and the new start takes the handed-over name back from "exe".
    ::execv("/proc/self/exe", argv.data());
  }
  ::unsetenv(handover_variable);
  for (int fd : crossing) close_on_exec(fd);
  ::close(ends[0]);
  return failed;
}

}  // namespace korvel::shell
