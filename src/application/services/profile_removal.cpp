#include "application/services/profile_removal.hpp"

#include <utility>

#include "support/async/blocking.hpp"
#include "support/log/log.hpp"

namespace korvel::application::services {

std::shared_ptr<ProfileRemoval> ProfileRemoval::create(std::shared_ptr<domain::ProfileEdits> edits,
                                                       boost::asio::any_io_executor blocking) {
  return std::shared_ptr<ProfileRemoval>(new ProfileRemoval(std::move(edits), std::move(blocking)));
}

void ProfileRemoval::start() {
  std::lock_guard lock(mutex_);
  again_ = true;
  if (running_ || stopped_) return;
  running_ = true;
  post_job();
}

void ProfileRemoval::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  stop_.request_stop();
}

void ProfileRemoval::resume() {
  std::lock_guard lock(mutex_);
  if (!stopped_) return;
  stopped_ = false;
  stop_ = std::stop_source();
  // A job that saw the stop may still be on its way out: it goes round again instead.
  if (!again_ || running_) return;
  running_ = true;
  post_job();
}

// Under mutex_.
void ProfileRemoval::post_job() {
  support::async::post_blocking(
      blocking_, [self = shared_from_this(), stop = stop_.get_token()] { self->run_job(stop); },
      "removal of deleted profiles");
}

void ProfileRemoval::run_job(std::stop_token stop) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_ || !again_) {
        running_ = false;
        return;
      }
      again_ = false;
      // A resume after the stop this job saw gives it a token that runs again.
      stop = stop_.get_token();
    }
    if (auto finished = edits_->finish_begun_deletions(stop); !finished) {
      KLOG(error, "application::services::profile_removal", "A deleted profile's rows are left for the next start",
           {{"error", finished.error().to_string()}});
    }
    if (stop.stop_requested()) {
      // What the stop left is asked for again, by the next start or a resume.
      std::lock_guard lock(mutex_);
      again_ = true;
    }
  }
}

}  // namespace korvel::application::services
