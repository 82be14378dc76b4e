/*
 * Tells whether a named program runs by walking the numbered folders of the process table and
 * stopping at the first match. The asynchronous query and the direct scan share one walk; the
 * former hands it to the blocking executor, so that the file reads do not hold up the coroutine's
 * own thread. For each process the kernel name is tried first, and the command line is read when
 * that does not match.
 */
#include "platform/process_query.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "domain/blocking.hpp"
#include "domain/domain_error.hpp"
#include "support/files.hpp"
#include "support/text/ascii.hpp"

namespace korvel::platform {

namespace {

using support::text::iequals;

constexpr std::size_t comm_limit = 15;

bool is_pid(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A command line may be as long as the system allows arguments to be.
constexpr std::size_t max_proc_file_bytes = 4 * support::files::mebibyte;

// A small file of the process table; empty when it cannot be read (the process may have ended).
std::string read_text(const std::filesystem::path& path) {
  return support::files::read_whole_file(path, max_proc_file_bytes).value_or(std::string());
}

// “Game.EXE” gives “Game”, while “Game.Exe” stays whole, as the ending itself is compared with
// case.
std::string_view without_exe(std::string_view name) {
  if (name.size() > 3 && (name.ends_with(".exe") || name.ends_with(".EXE"))) name.remove_suffix(4);
  return name;
}

bool matches(const std::filesystem::path& process, std::string_view wanted) {
  std::string comm = read_text(process / "comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (same_executable_name(comm, wanted)) return true;
  // For “mygameclient.exe” (16 bytes) the kernel keeps “mygameclient.ex”, whose ending without_exe
  // does not strip, so the first 15 bytes are compared as they stand.
  if (wanted.size() > comm_limit && comm.size() == comm_limit && iequals(comm, wanted.substr(0, comm_limit)))
    return true;

  const std::string cmdline = read_text(process / "cmdline");
  // Null bytes separate the words; without one, find gives npos and the minimum takes the whole
  // text. “/usr/bin/tool”, a null and “-v” end up as “tool”.
  const std::string_view first(cmdline.data(), std::min(cmdline.size(), cmdline.find('\0')));
  const auto slash = first.rfind('/');
  const std::string_view program = slash == std::string_view::npos ? first : first.substr(slash + 1);
  // Kernel threads have an empty command line, which must not count as a match here.
  return !program.empty() && same_executable_name(program, wanted);
}

domain::Result<bool> scan_table(const std::filesystem::path& proc_root, std::string_view process_name) {
  if (process_name.empty()) return false;
  std::error_code error;
  std::filesystem::directory_iterator entries(proc_root, error);
  if (error) {
    return std::unexpected(domain::DomainError::infrastructure("Failed to query running processes: " +
                                                               proc_root.string() + ": " + error.message()));
  }
  // A process that ends during the scan only drops out of it; the walk never throws.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) {
      return std::unexpected(domain::DomainError::infrastructure("Failed to query running processes: " +
                                                                 error.message()));
    }
    const std::string name = entries->path().filename().string();
    if (is_pid(name) && matches(entries->path(), process_name)) return true;
  }
  return false;
}

}  // namespace

bool same_executable_name(std::string_view a, std::string_view b) { return iequals(without_exe(a), without_exe(b)); }

ProcessQuery::ProcessQuery(boost::asio::any_io_executor blocking, std::filesystem::path proc_root)
    : blocking_(std::move(blocking)), proc_root_(std::move(proc_root)) {}

domain::Result<bool> ProcessQuery::scan(std::string_view process_name) const {
  return scan_table(proc_root_, process_name);
}

boost::asio::awaitable<domain::Result<bool>> ProcessQuery::is_running(std::string process_name) {
  // The job holds its own copies of the root and the name, so it depends neither on this object
  // nor on the caller's string while it runs.
  auto scan = [root = proc_root_, name = std::move(process_name)] { return scan_table(root, name); };
  co_return co_await domain::run_blocking_result(blocking_, std::move(scan));
}

std::shared_ptr<domain::SystemQuery> make_system_query(boost::asio::any_io_executor blocking) {
  return std::make_shared<ProcessQuery>(std::move(blocking));
}

}  // namespace korvel::platform
