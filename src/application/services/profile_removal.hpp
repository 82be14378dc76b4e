#pragma once
// The removal of deleted profiles' rows, after their deletions were answered. A deletion commits
// its beginning (the profile is gone for every read, and a start finishes what a stop left), so the
// rest need not keep the window waiting: one job on the blocking pool removes the rows of every
// begun deletion, in the writer's pieces, and takes up a deletion begun while it runs before it
// ends. The exit stops it between two pieces; what is left waits for the next start.

#include <memory>
#include <mutex>
#include <stop_token>

#include <boost/asio/any_io_executor.hpp>

#include "domain/ports/profile_client_edits.hpp"

namespace korvel::application::services {

class ProfileRemoval : public std::enable_shared_from_this<ProfileRemoval> {
 public:
  static std::shared_ptr<ProfileRemoval> create(std::shared_ptr<domain::ProfileEdits> edits,
                                                boost::asio::any_io_executor blocking);
  ProfileRemoval(const ProfileRemoval&) = delete;
  ProfileRemoval& operator=(const ProfileRemoval&) = delete;

  // Removes what every begun deletion left: a job starts when none runs; the running one goes
  // round once more. Nothing starts while stopped. A failure is logged and left for the next start.
  void start();
  // Ends the job after the piece it is in (any thread, never waits), and keeps a new one from
  // starting until resume().
  void stop();
  // After an exit that was cancelled: the removal goes on, if it was under way or asked for.
  void resume();

 private:
  ProfileRemoval(std::shared_ptr<domain::ProfileEdits> edits, boost::asio::any_io_executor blocking)
      : edits_(std::move(edits)), blocking_(std::move(blocking)) {}
  void post_job();
  void run_job(std::stop_token stop);

  std::shared_ptr<domain::ProfileEdits> edits_;
  boost::asio::any_io_executor blocking_;
  std::mutex mutex_;
  // Guarded by mutex_.
  bool running_ = false;
  bool again_ = false;
  bool stopped_ = false;
  std::stop_source stop_;
};

}  // namespace korvel::application::services
