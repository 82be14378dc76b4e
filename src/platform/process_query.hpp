#pragma once
// Whether a program is running, read from the process table under /proc. No shell command is run:
// the name a user typed only ever reaches a string comparison.
//
// A process counts as having a name when its kernel name (`comm`) or the file name of the program
// it was started as (the first word of its command line, without folders) equals the name, ignoring
// ASCII letter case. The kernel keeps at most 15 bytes of `comm`, so a longer name also matches a
// `comm` that is its first 15 bytes.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "domain/ports/system_query.hpp"

namespace korvel::platform {

// Whether two names name the same executable: a trailing ".exe" or ".EXE" is left out (of a name
// longer than three bytes; other spellings of the ending stay), and ASCII letters compare without case.
bool same_executable_name(std::string_view a, std::string_view b);

class ProcessQuery final : public domain::SystemQuery {
 public:
  // `blocking` runs the scan; `proc_root` is the process table's folder.
  explicit ProcessQuery(boost::asio::any_io_executor blocking, std::filesystem::path proc_root = "/proc");

  boost::asio::awaitable<domain::Result<bool>> is_running(std::string process_name) override;

  // The scan itself, run on the calling thread.
  domain::Result<bool> scan(std::string_view process_name) const;

 private:
  boost::asio::any_io_executor blocking_;
  std::filesystem::path proc_root_;
};

// The system query over /proc, scanning on `blocking` (the blocking pool).
std::shared_ptr<domain::SystemQuery> make_system_query(boost::asio::any_io_executor blocking);

}  // namespace korvel::platform
