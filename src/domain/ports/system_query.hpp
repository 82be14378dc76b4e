#pragma once
// Questions to the operating system about running programs.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"

namespace korvel::domain {

class SystemQuery {
 public:
  virtual ~SystemQuery() = default;

  // Whether a running process has this name. The scan runs on the blocking pool; when it fails the
  // result is Infrastructure "Failed to query running processes: <why>".
  virtual boost::asio::awaitable<Result<bool>> is_running(std::string process_name) = 0;
};

}  // namespace korvel::domain
