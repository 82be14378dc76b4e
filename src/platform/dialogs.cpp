#include "platform/dialogs.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/process/child_process.hpp"
#include "support/log/log.hpp"

extern char** environ;

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;
using domain::DomainError;
using domain::Result;

constexpr std::string_view dialogs_log = "desktop_lib::adapters::dialogs";
// Between the paths of a multiple choice: a byte that file names practically never hold.
constexpr char separator = '\x1f';

std::string dialog_errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// "--file-filter=Images | *.png *.jpg"; extensions with other characters than letters, digits and
// ".+-_" are left out, as is a filter left with none.
std::optional<std::string> filter_argument(const domain::DialogFilter& filter) {
  std::string name;
  for (char c : filter.name) {
    if (c != '|') name += c;
  }
  std::string patterns;
  for (const std::string& extension : filter.extensions) {
    std::string pattern;
    if (extension == "*") {
      pattern = "*";
    } else {
      bool plain = !extension.empty();
      for (char c : extension) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '+' || c == '-' || c == '_';
        plain = plain && allowed;
      }
      if (!plain) continue;
      pattern = "*." + extension;
    }
    if (!patterns.empty()) patterns += ' ';
    patterns += pattern;
  }
  if (patterns.empty()) return std::nullopt;
  return fmt::format("--file-filter={} | {}", name.empty() ? patterns : name, patterns);
}

void common_arguments(std::vector<std::string>& args, const std::string& title,
                      const std::vector<domain::DialogFilter>& filters, const std::optional<std::string>& default_path) {
  if (!title.empty()) args.push_back("--title=" + title);
  if (default_path && !default_path->empty()) args.push_back("--filename=" + *default_path);
  for (const domain::DialogFilter& filter : filters) {
    if (auto argument = filter_argument(filter)) args.push_back(std::move(*argument));
  }
}

struct Answer {
  int status = 0;
  std::string output;
};

// The dialog's end, awaited on a process descriptor: a dialog that closed its output may still take
// its time to exit, and a worker must not wait for it. Where the system has no process descriptors
// the wait polls on a timer instead.
boost::asio::awaitable<int> reaped(pid_t pid) {
  const auto executor = co_await boost::asio::this_coro::executor;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  std::optional<boost::asio::posix::stream_descriptor> ended;
  if (pidfd >= 0) ended.emplace(executor, pidfd);
  boost::asio::steady_timer timer(executor);
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) co_return status;
    if (done < 0 && errno != EINTR) co_return 0;  // reaped elsewhere: nothing more to learn
    if (ended) {
      co_await ended->async_wait(boost::asio::posix::descriptor_base::wait_read,
                                 boost::asio::as_tuple(boost::asio::use_awaitable));
    } else {
      timer.expires_after(pause);
      co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      pause = std::min(pause * 2, std::chrono::milliseconds(200));
    }
  }
}

// A dialog started, its output on the read end of a pipe.
struct Started {
  pid_t pid = -1;
  int output = -1;
};

// Starts the program with its output on a pipe. A plain function, not a part of the coroutine that
// waits for the dialog: every local of a coroutine lives in its frame, and the spawn's attributes
// and argument copies there would make the frame too large for the runtime's recycling of frames
// (about 1 KiB), so that each dialog's frame would come fresh from the heap.
Result<Started> start_dialog(const fs::path& program, const std::vector<std::string>& args) {
  std::array<int, 2> pipe{-1, -1};
  if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
    return std::unexpected(DomainError::infrastructure(fmt::format("The file dialog could not start: {}", dialog_errno_text(errno))));
  }
  std::vector<std::string> argv_text{program.filename().string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  platform::process::keep_only_standard_streams(actions);
  // The dialog must not inherit the signals this program's watch blocks, or it could not be
  // interrupted or ended like any other program.
  posix_spawnattr_t attributes;
  platform::process::plain_signal_attributes(attributes);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (spawned != 0) {
    ::close(pipe[0]);
    return std::unexpected(DomainError::infrastructure(
        fmt::format("The file dialog could not start: {}: {}", program.string(), dialog_errno_text(spawned))));
  }
  return Started{pid, pipe[0]};
}

// Runs the program, reads its output without blocking a worker, and reaps it once the output ends.
boost::asio::awaitable<Result<Answer>> run(const fs::path& program, const std::vector<std::string>& args) {
  const Result<Started> started = start_dialog(program, args);
  if (!started) co_return std::unexpected(started.error());
  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor output(executor, started->output);
  Answer answer;
  // On the heap, for the frame's size as above.
  std::string buffer(4096, '\0');
  for (;;) {
    auto [error, count] =
        co_await output.async_read_some(boost::asio::buffer(buffer), boost::asio::as_tuple(boost::asio::use_awaitable));
    answer.output.append(buffer.data(), count);
    if (error) break;
  }
  output.close();
  const int status = co_await reaped(started->pid);
  answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  co_return answer;
}

// Exit status 0 is a choice, 1 a cancelled dialog, anything else a failure.
Result<std::optional<std::vector<std::string>>> chosen_paths(const Result<Answer>& answer) {
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 1) return std::optional<std::vector<std::string>>();
  if (answer->status != 0) {
    return std::unexpected(
        DomainError::infrastructure(fmt::format("The file dialog failed (exit status {})", answer->status)));
  }
  std::string_view text = answer->output;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty()) return std::optional<std::vector<std::string>>();
  std::vector<std::string> paths;
  for (;;) {
    const auto at = text.find(separator);
    if (!text.substr(0, at).empty()) paths.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return std::optional<std::vector<std::string>>(std::move(paths));
}

bool display_present() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  for (;;) {
    const auto at = rest.find(':');
    const std::string_view folder = rest.substr(0, at);
    if (!folder.empty() && folder.front() == '/') {
      fs::path candidate = fs::path(folder) / name;
      if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate;
    }
    if (at == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(at + 1);
  }
}

}  // namespace

ZenityDialogs::ZenityDialogs(fs::path program) : program_(std::move(program)) {}

std::vector<std::string> ZenityDialogs::open_arguments(const domain::OpenDialogOptions& options) {
  std::vector<std::string> args{"--file-selection"};
  if (options.multiple) args.push_back("--multiple");
  args.push_back(std::string("--separator=") + separator);
  if (options.directory) args.push_back("--directory");
  common_arguments(args, options.title, options.filters, options.default_path);
  return args;
}

std::vector<std::string> ZenityDialogs::save_arguments(const domain::SaveDialogOptions& options) {
  std::vector<std::string> args{"--file-selection", "--save"};
  common_arguments(args, options.title, options.filters, options.default_path);
  return args;
}

boost::asio::awaitable<Result<std::optional<std::vector<std::string>>>> ZenityDialogs::open(
    domain::OpenDialogOptions options) {
  const std::vector<std::string> args = open_arguments(options);
  const Result<Answer> answer = co_await run(program_, args);
  co_return chosen_paths(answer);
}

boost::asio::awaitable<Result<std::optional<std::string>>> ZenityDialogs::save(domain::SaveDialogOptions options) {
  const std::vector<std::string> args = save_arguments(options);
  const Result<Answer> answer = co_await run(program_, args);
  auto paths = chosen_paths(answer);
  if (!paths) co_return std::unexpected(std::move(paths.error()));
  if (!*paths || (*paths)->empty()) co_return std::optional<std::string>();
  co_return std::optional<std::string>((*paths)->front());
}

CancellingDialogs::CancellingDialogs(std::string reason) : reason_(std::move(reason)) {}

void CancellingDialogs::warn() const {
  KLOG(warn, dialogs_log, "No file dialog can be shown; answered as cancelled", {{"reason", reason_}});
}

boost::asio::awaitable<Result<std::optional<std::vector<std::string>>>> CancellingDialogs::open(
    domain::OpenDialogOptions) {
  warn();
  co_return std::optional<std::vector<std::string>>();
}

boost::asio::awaitable<Result<std::optional<std::string>>> CancellingDialogs::save(domain::SaveDialogOptions) {
  warn();
  co_return std::optional<std::string>();
}

std::shared_ptr<domain::DialogPort> make_dialogs(const DialogSetup& setup) {
  const std::optional<fs::path> program = setup.program ? setup.program : find_on_path("zenity");
  const bool display = setup.display.value_or(display_present());
  if (!program) return std::make_shared<CancellingDialogs>("zenity is not installed");
  if (!display) return std::make_shared<CancellingDialogs>("there is no display");
  KLOG(info, dialogs_log, "File dialogs through zenity", {{"program", program->string()}});
  return std::make_shared<ZenityDialogs>(*program);
}

}  // namespace korvel::platform
