/*
 * Logs the failures post_blocking catches, out of line so that the header's templates need not
 * include the logging header.
 */
#include "support/async/blocking.hpp"

#include <string>

#include "support/log/log.hpp"

namespace korvel::support::async::detail {

void report_failed_job(std::string_view job, std::string_view error) {
  KLOG(error, "support::async", "blocking job failed", {{"job", std::string(job)}, {"error", std::string(error)}});
}

}  // namespace korvel::support::async::detail
