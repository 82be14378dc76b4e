#include "shell/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include "support/files.hpp"
#include "support/log/log.hpp"

namespace korvel::shell {

namespace {

constexpr std::string_view store_log = "desktop_lib::adapters::store";

// Far deeper than any entry the program writes; copying and reading a value recurse once per level,
// so a file nested deeper is refused as unreadable rather than allowed to exhaust the stack.
constexpr int max_nesting = 512;
constexpr std::size_t max_file_bytes = 64 * support::files::mebibyte;

std::error_code last_system_error() { return {errno, std::generic_category()}; }

std::string utc_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::error_code write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Flushes the folder itself, so that the rename is on the disk too.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// The write without the folder's flush: the new file is in place, but the rename may not be on the
// disk yet. The file replaced is left open in `replaced`: its space is given back when that closes,
// not inside the rename, where releasing it made the rename and the folder's flush after it several
// times slower (a save a third shorter on the whole).
std::error_code replace_atomically(const std::filesystem::path& file, std::string_view text,
                                   const std::function<std::error_code()>& before_rename,
                                   support::files::FileDescriptor& replaced) {
  const std::filesystem::path folder = folder_of(file);
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return error;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  }
  std::string temp = (folder / fmt::format(".{}.XXXXXX", file.filename().string())).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return last_system_error();
  std::error_code failed;
  if (::fchmod(fd, 0600) != 0) failed = last_system_error();
  if (!failed) failed = write_all(fd, text);
  if (!failed && ::fsync(fd) != 0) failed = last_system_error();
  if (::close(fd) != 0 && !failed) failed = last_system_error();
  if (!failed && before_rename) failed = before_rename();
  // Non-blocking, in case something other than a regular file stands in its place.
  if (!failed) replaced = support::files::FileDescriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!failed && ::rename(temp.c_str(), file.c_str()) != 0) failed = last_system_error();
  if (failed) ::unlink(temp.c_str());
  return failed;
}

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& file, std::string_view text,
                                      const std::function<std::error_code()>& before_rename) {
  support::files::FileDescriptor replaced;
  if (std::error_code failed = replace_atomically(file, text, before_rename, replaced)) return failed;
  sync_folder(folder_of(file));
  return {};
}

KeyValueStore::KeyValueStore(std::filesystem::path path, Object object)
    : path_(std::move(path)), object_(object), latest_(std::move(object)) {}

std::expected<std::shared_ptr<KeyValueStore>, std::error_code> KeyValueStore::open(std::filesystem::path file) {
  std::expected<std::string, std::error_code> text = support::files::read_whole_file(file, max_file_bytes);
  // Nothing there (also when a folder on the way is a file): an empty store, written at the first set.
  if (!text && (text.error() == std::errc::no_such_file_or_directory || text.error() == std::errc::not_a_directory)) {
    return std::shared_ptr<KeyValueStore>(new KeyValueStore(std::move(file), Object::object()));
  }
  if (!text && text.error() == std::errc::is_a_directory) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  // Far larger than anything the program writes: unreadable, like a file that is not JSON.
  const bool oversized = !text && text.error() == std::errc::file_too_large;
  if (!text && !oversized) return std::unexpected(text.error());
  bool too_deep = false;
  Object object = oversized ? Object() : Object::parse(
      *text,
      // What lies deeper is dropped while it is read, so that no deep value is ever built.
      [&too_deep](int depth, Object::parse_event_t, Object&) {
        too_deep = too_deep || depth > max_nesting;
        return depth <= max_nesting;
      },
      false);
  if (oversized || too_deep || !object.is_object()) {
    const std::filesystem::path aside = file.string() + ".corrupt-" + utc_stamp();
    std::error_code error;
    std::filesystem::rename(file, aside, error);
    if (error) return std::unexpected(error);
    KLOG(warn, store_log, "The settings file could not be read; it was moved aside and the store starts empty",
         {{"file", file.string()}, {"moved_to", aside.string()}});
    object = Object::object();
  }
  return std::shared_ptr<KeyValueStore>(new KeyValueStore(std::move(file), std::move(object)));
}

std::optional<KeyValueStore::Object> KeyValueStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = object_.find(key);
  if (it == object_.end()) return std::nullopt;
  return *it;
}

bool KeyValueStore::empty() const {
  std::lock_guard lock(mutex_);
  return object_.empty();
}

std::error_code KeyValueStore::set(std::string_view key, Object value) {
  return update([&](Object& object) {
    object[std::string(key)] = std::move(value);
    return std::error_code{};
  });
}

std::error_code KeyValueStore::clear() {
  return update([](Object& object) {
    object = Object::object();
    return std::error_code{};
  });
}

std::error_code KeyValueStore::update(const Change& change) {
  BlockedCaller me;
  {
    std::unique_lock lock(waiting_mutex_);
    // The change is run before this call returns, so it is borrowed, not copied.
    waiting_.push_back(Waiting{Change(std::cref(change)), &me, std::nullopt, {}});
    if (!running_) {
      running_ = true;
      me.saves_next = true;
    }
    for (;;) {
      blocked_callers_.wait(lock, [&me] { return me.outcome || me.saves_next; });
      if (me.outcome) break;
      me.saves_next = false;
      lock.unlock();
      // This save carries the change: it was waiting before the save took what waits.
      save_waiting();
      lock.lock();
      if (std::optional<boost::asio::any_io_executor> pool = pass_saving_on()) {
        lock.unlock();
        post_job(std::move(*pool));
        lock.lock();
      }
    }
  }
  if (me.outcome->thrown) std::rethrow_exception(me.outcome->thrown);
  return me.outcome->error;
}

KeyValueStore::Change KeyValueStore::setting(std::string key, Object value) {
  return [key = std::move(key), value = std::move(value)](Object& object) {
    object[key] = value;
    return std::error_code{};
  };
}

// Not a coroutine: the change is placed before this returns.
boost::asio::awaitable<std::error_code> KeyValueStore::placed_on(boost::asio::any_io_executor blocking,
                                                                 Change change) {
  auto [sender, receiver] = support::async::make_oneshot<Outcome>();
  std::optional<boost::asio::any_io_executor> pool;
  {
    const std::lock_guard lock(waiting_mutex_);
    waiting_.push_back(Waiting{std::move(change), nullptr, std::move(sender), std::move(blocking)});
    if (!running_) pool = queue_job();
  }
  if (pool) post_job(std::move(*pool));
  return outcome_of(std::move(receiver));
}

boost::asio::awaitable<std::error_code> KeyValueStore::outcome_of(support::async::OneShotReceiver<Outcome> answer) {
  std::optional<Outcome> outcome = co_await answer.receive();
  // The pool dropped the save unrun: it is shutting down.
  if (!outcome) co_return std::make_error_code(std::errc::operation_canceled);
  if (outcome->thrown) std::rethrow_exception(outcome->thrown);
  co_return outcome->error;
}

boost::asio::awaitable<std::error_code> KeyValueStore::update_on(boost::asio::any_io_executor blocking, Change change) {
  co_return co_await placed_on(std::move(blocking), std::move(change));
}

boost::asio::awaitable<std::error_code> KeyValueStore::set_on(boost::asio::any_io_executor blocking, std::string key,
                                                              Object value) {
  co_return co_await update_on(std::move(blocking), setting(std::move(key), std::move(value)));
}

boost::asio::awaitable<std::error_code> KeyValueStore::set_placed_on(boost::asio::any_io_executor blocking,
                                                                     std::string key, Object value) {
  return placed_on(std::move(blocking), setting(std::move(key), std::move(value)));
}

// The job a pool runs once; dropped unrun, it says so, so that the callers waiting for it are not
// left waiting.
class KeyValueStore::SaveJob {
 public:
  explicit SaveJob(std::shared_ptr<KeyValueStore> store) : store_(std::move(store)) {}
  SaveJob(SaveJob&&) noexcept = default;
  SaveJob& operator=(SaveJob&&) = delete;
  ~SaveJob() {
    if (store_) store_->abandon_job();
  }
  void operator()() {
    std::shared_ptr<KeyValueStore> store = std::move(store_);
    store->save_until_done();
  }

 private:
  std::shared_ptr<KeyValueStore> store_;
};

std::optional<boost::asio::any_io_executor> KeyValueStore::queue_job() {
  if (job_queued_) return std::nullopt;
  for (const Waiting& waiting : waiting_) {
    if (waiting.blocked != nullptr) continue;
    job_queued_ = true;
    return waiting.blocking;
  }
  return std::nullopt;
}

void KeyValueStore::post_job(boost::asio::any_io_executor pool) {
  boost::asio::post(pool, SaveJob(shared_from_this()));
}

std::optional<boost::asio::any_io_executor> KeyValueStore::pass_saving_on() {
  running_ = false;
  for (Waiting& waiting : waiting_) {
    if (waiting.blocked == nullptr) continue;
    running_ = true;
    waiting.blocked->saves_next = true;
    blocked_callers_.notify_all();
    return std::nullopt;
  }
  return queue_job();
}

// The rest of saves handed on, run once by the pool; dropped unrun, it finishes them where it is
// dropped, so that no caller of theirs is left waiting.
class KeyValueStore::FinishJob {
 public:
  explicit FinishJob(std::shared_ptr<KeyValueStore> store) : store_(std::move(store)) {}
  FinishJob(FinishJob&&) noexcept = default;
  FinishJob& operator=(FinishJob&&) = delete;
  ~FinishJob() {
    if (store_) run();
  }
  void operator()() { run(); }

 private:
  void run() {
    std::shared_ptr<KeyValueStore> store = std::move(store_);
    {
      const std::lock_guard lock(store->waiting_mutex_);
      store->finish_queued_ = false;
    }
    store->finish_handed_on();
  }

  std::shared_ptr<KeyValueStore> store_;
};

void KeyValueStore::save_until_done() {
  {
    const std::lock_guard lock(waiting_mutex_);
    job_queued_ = false;
    // A blocked caller took the save over meanwhile, or carried everything already.
    if (running_ || waiting_.empty()) return;
    running_ = true;
  }
  for (;;) {
    Written written = write_waiting();
    std::optional<boost::asio::any_io_executor> post_finish;
    bool handed_on = false;
    {
      const std::lock_guard lock(waiting_mutex_);
      // More changes wait: the next save is written while another thread flushes this one's folder.
      if (written.saved && written.pool && !waiting_.empty()) {
        if (!finish_queued_) {
          finish_queued_ = true;
          post_finish = *written.pool;
        }
        handed_on_.push_back(std::move(written));
        handed_on = true;
      }
    }
    if (handed_on) {
      if (post_finish) boost::asio::post(*post_finish, FinishJob(shared_from_this()));
      continue;
    }
    finish_after_earlier(std::move(written));
    const std::lock_guard lock(waiting_mutex_);
    if (waiting_.empty()) {
      running_ = false;
      return;
    }
  }
}

void KeyValueStore::abandon_job() {
  std::vector<Waiting> dropped;
  {
    const std::lock_guard lock(waiting_mutex_);
    job_queued_ = false;
    // Whoever saves now carries them; without one, only asynchronous callers wait (a blocked caller
    // waits only while a save runs).
    if (running_) return;
    dropped.swap(waiting_);
  }
  // Dropping their answers tells them.
}

void KeyValueStore::save_waiting() { finish_after_earlier(write_waiting()); }

KeyValueStore::Written KeyValueStore::write_waiting() {
  Written written;
  {
    const std::lock_guard lock(waiting_mutex_);
    written.batch.swap(waiting_);
  }
  std::vector<Waiting>& batch = written.batch;
  Object next = latest_;
  std::vector<Outcome>& outcomes = written.outcomes;
  outcomes.resize(batch.size());
  std::vector<bool> carried(batch.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].answer && !written.pool) written.pool = batch[i].blocking;
    // On a copy: a change that refuses or throws half-way leaves nothing of itself behind.
    try {
      Object changed = next;
      if (std::error_code refused = batch[i].change(changed)) {
        outcomes[i].error = refused;
        continue;
      }
      next = std::move(changed);
      carried[i] = true;
      any = true;
    } catch (...) {
      outcomes[i].thrown = std::current_exception();
    }
  }
  if (any) {
    Outcome saved;
    try {
      saved.error = replace_file(next, written.replaced);
    } catch (...) {
      saved.thrown = std::current_exception();
    }
    if (!saved.error && !saved.thrown) {
      latest_ = next;
      written.saved = std::move(next);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (carried[i]) outcomes[i] = saved;
    }
  }
  return written;
}

void KeyValueStore::finish_after_earlier(Written written) {
  finish_handed_on();
  finish(std::move(written));
}

void KeyValueStore::finish_handed_on() {
  std::unique_lock lock(waiting_mutex_);
  finished_.wait(lock, [this] { return !finishing_; });
  if (handed_on_.empty()) return;
  finishing_ = true;
  while (!handed_on_.empty()) {
    std::vector<Written> oldest_first;
    oldest_first.swap(handed_on_);
    lock.unlock();
    for (Written& written : oldest_first) finish(std::move(written));
    lock.lock();
  }
  finishing_ = false;
  finished_.notify_all();
}

void KeyValueStore::finish(Written written) {
  if (written.saved) {
    if (before_folder_flush_for_test) before_folder_flush_for_test();
    sync_folder(folder_of(path_));
    const std::lock_guard lock(mutex_);
    object_ = std::move(*written.saved);
  }
  std::vector<Waiting>& batch = written.batch;
  {
    const std::lock_guard lock(waiting_mutex_);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (batch[i].blocked != nullptr) batch[i].blocked->outcome = written.outcomes[i];
    }
    blocked_callers_.notify_all();
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].answer) (void)batch[i].answer->send(written.outcomes[i]);
  }
  // Only now is the replaced file let go (see replace_atomically).
  written.replaced = support::files::FileDescriptor();
}

std::error_code KeyValueStore::replace_file(const Object& object, support::files::FileDescriptor& replaced) const {
  return replace_atomically(path_, object.dump(2), before_rename_for_test, replaced);
}

}  // namespace korvel::shell
