#pragma once
// A key-value store kept in one JSON file (one object whose members are the entries). The object is
// read once and then served from memory; every change is saved as a whole new file: written beside
// it, flushed to the disk, then renamed over it (and the folder flushed), so a crash leaves either
// the old file or the new one. The file is readable by its owner only.
//
// A file that is not a JSON object (or nests deeper than any entry would) is not lost: it is moved
// aside as "<name>.corrupt-<UTC time>" with a warning, and the store starts empty.
//
// Saves are grouped. One save is under way at a time; the changes that arrive meanwhile wait, and
// the next save carries all of them: they are applied one after another, in the order they came,
// to the object as last saved, and written as one file (one temporary file, one flush, one rename).
// Each caller is answered by the save that carried its change, so a burst of changes costs two
// saves, not one each. While changes wait, a save does not wait for the folder flush of the save
// before it: that flush, and the answers of the save it makes durable, are handed to another thread
// of the pool, and the next save is written meanwhile, so that the file system can take the one
// rename and the next file's flush together. Flushes and answers still follow the order of the
// saves, and a caller is answered only once the folder holding its save has been flushed.
//
// A change is applied only once, by the save that carries it: when that save fails, none of its
// changes is kept in memory either, and the changes that came after it are applied by the next save
// to the object as it was. So the order in which changes were made is the order they take effect in,
// and no update loses another's change.
//
// Readers are served the object as last saved and never wait for the disk: the object is swapped
// in, under a lock of its own, only once its file is saved, folder flush included.
//
// The save runs on the thread of a caller that may block (set, clear, update), or on the blocking
// pool named by a caller that waits asynchronously (update_on, set_on), never on the caller's own
// executor. A blocking caller saves at most once for others before it returns: what arrived
// during its save goes on to the next blocking caller, or to the pool of an asynchronous one. A
// blocking caller never waits for a save job that has not started (it may hold the very pool
// thread that job needs): it runs the save itself.

#include <condition_variable>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "support/async/oneshot.hpp"
#include "support/files.hpp"

namespace korvel::shell {

class KeyValueStore : public std::enable_shared_from_this<KeyValueStore> {
 public:
  using Object = nlohmann::ordered_json;
  // Changes the whole object; an error it returns refuses the change, which is then not saved.
  using Change = std::function<std::error_code(Object&)>;

  // Opens (reads) the file; a missing file is an empty store. Fails only when the file exists but
  // cannot be read, or an unparsable file cannot be moved aside.
  static std::expected<std::shared_ptr<KeyValueStore>, std::error_code> open(std::filesystem::path file);

  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

  std::optional<Object> get(std::string_view key) const;
  bool empty() const;
  // Each of these changes the object and returns once the save that carried the change has ended,
  // with its outcome; the calling thread waits meanwhile (it may run that save itself). A failed
  // save leaves the object in memory as it was before the change. An exception that the change or
  // the save throws reaches every caller the save carried.
  std::error_code set(std::string_view key, Object value);
  std::error_code clear();
  // Runs `change` on the object as the earlier changes left it. An error that `change` returns is
  // handed back and nothing of it is saved. `change` may run on another thread, while this one waits.
  std::error_code update(const Change& change);

  // The same, waited for without holding the caller's thread: the change and the save run on
  // `blocking` (or on the thread of a blocking caller whose save carries it).
  boost::asio::awaitable<std::error_code> update_on(boost::asio::any_io_executor blocking, Change change);
  boost::asio::awaitable<std::error_code> set_on(boost::asio::any_io_executor blocking, std::string key, Object value);
  // The same as set_on, its place among the changes taken now, when it is called, rather than when
  // the awaitable is first run: changes placed one after another are applied in that order, however
  // their waits are scheduled.
  boost::asio::awaitable<std::error_code> set_placed_on(boost::asio::any_io_executor blocking, std::string key,
                                                        Object value);

  // Runs in every save just before the rename, once the new file is written and flushed: a test
  // stops the save there (the crash the rename guards against), fails it with an error, or counts
  // the saves. Set it while no save is under way.
  std::function<std::error_code()> before_rename_for_test;
  // Runs in every save just before the folder is flushed, once the file is renamed into place: a test
  // holds a flush there. Set it while no save is under way.
  std::function<void()> before_folder_flush_for_test;

 private:
  // What a caller is told: the save's error, or what the change or the save threw.
  struct Outcome {
    std::error_code error;
    std::exception_ptr thrown;
  };
  // A caller waiting on its own thread, until it is answered or asked to run the next save.
  struct BlockedCaller {
    std::optional<Outcome> outcome;
    bool saves_next = false;
  };
  // A change waiting for the save that carries it, with the one to answer: a blocked caller, or an
  // asynchronous one (its answer, and the pool that its saves may run on).
  struct Waiting {
    Change change;
    BlockedCaller* blocked = nullptr;
    std::optional<support::async::OneShotSender<Outcome>> answer;
    boost::asio::any_io_executor blocking;
  };
  // A save written and renamed into place (or failed), until its folder is flushed and its callers
  // are answered.
  struct Written {
    std::vector<Waiting> batch;
    std::vector<Outcome> outcomes;
    // The object now in the file; none when nothing was written or the write failed.
    std::optional<Object> saved;
    // The pool of an asynchronous caller of the batch, where the rest may be handed.
    std::optional<boost::asio::any_io_executor> pool;
    // The file this save replaced, held open until its callers are answered.
    support::files::FileDescriptor replaced;
  };
  class SaveJob;
  class FinishJob;

  KeyValueStore(std::filesystem::path path, Object object);

  // Takes every waiting change, applies them, saves the result once and answers each of them.
  void save_waiting();
  // The first part of a save: takes every waiting change, applies them to the object as the last
  // save left it and writes and renames the result into place. Only the thread saving calls it.
  Written write_waiting();
  // The rest, in the order of the saves: flushes the folder, serves the object and answers.
  void finish_after_earlier(Written written);
  void finish(Written written);
  // Finishes every save handed on, oldest first; waits while another thread does so.
  void finish_handed_on();
  static Change setting(std::string key, Object value);
  // Places the change among those waiting (a save job posted to `blocking` if one is due) and gives
  // the wait for its outcome.
  boost::asio::awaitable<std::error_code> placed_on(boost::asio::any_io_executor blocking, Change change);
  static boost::asio::awaitable<std::error_code> outcome_of(support::async::OneShotReceiver<Outcome> answer);
  // After a blocked caller's save, with waiting_mutex_ held: the next blocked caller saves next, or a
  // job on an asynchronous caller's pool does (the pool is given, to post the job to once the lock
  // is let go), or nothing waits.
  std::optional<boost::asio::any_io_executor> pass_saving_on();
  // With waiting_mutex_ held: marks a save job queued and gives the pool of the first asynchronous
  // caller waiting to post it to, unless one is queued already.
  std::optional<boost::asio::any_io_executor> queue_job();
  // Without the lock: a job dropped unrun takes it.
  void post_job(boost::asio::any_io_executor pool);
  // The blocking pool's part: saves until nothing waits.
  void save_until_done();
  // A save job the pool dropped unrun (it is shutting down): the asynchronous callers are answered
  // with nothing, and a blocked one, if any, saves next.
  void abandon_job();
  // Writes `object` beside the file, flushes it and renames it into place; the folder is not flushed.
  std::error_code replace_file(const Object& object, support::files::FileDescriptor& replaced) const;

  const std::filesystem::path path_;
  mutable std::mutex mutex_;  // held only to read or swap object_
  Object object_;             // as last saved
  // As the last save renamed it into place, its folder flushed or not: what the next save builds
  // on. Only the thread saving touches it.
  Object latest_;

  std::mutex waiting_mutex_;  // guards what follows
  std::condition_variable blocked_callers_;
  // In the order the changes came; each has a caller waiting for it, so this holds no more than the
  // callers that wait.
  std::vector<Waiting> waiting_;
  // A thread is saving: a change that comes meanwhile waits for the save after. A blocked caller
  // waits only while this is so, never for a job still queued on a pool whose threads it may hold.
  bool running_ = false;
  // A save job is posted and has not started yet.
  bool job_queued_ = false;
  // Saves renamed into place whose folder flush and answers were handed on, oldest first.
  std::vector<Written> handed_on_;
  // A thread is finishing what was handed on; the others wait for it (finished_).
  bool finishing_ = false;
  std::condition_variable finished_;
  // A finish job is posted and has not started yet.
  bool finish_queued_ = false;
};

// Writes `text` to `file` by the temporary file, flush and rename above, mode 0600; creates the
// parent folder (0700) when missing. An error that `before_rename` returns fails the write, and the
// temporary file is removed.
std::error_code write_file_atomically(const std::filesystem::path& file, std::string_view text,
                                      const std::function<std::error_code()>& before_rename = {});

}  // namespace korvel::shell
