/*
 * Reads the process's limit on open descriptors and raises the soft value only where it differs
 * from the hard one, returning the system's error text on failure.
 */
#include "desktop/descriptor_limit.hpp"

#include <cerrno>
#include <cstring>

namespace korvel::desktop {

std::expected<DescriptorLimit, std::string> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return std::unexpected(std::string(std::strerror(errno)));
    // Keeps the returned limits equal to those just set.
    limit = raised;
  }
  return DescriptorLimit{limit.rlim_cur, limit.rlim_max};
}

}  // namespace korvel::desktop
