#include "shell/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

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
std::error_code sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_system_error();
  std::error_code failed;
  if (::fsync(fd) != 0) failed = last_system_error();
  ::close(fd);
  return failed;
}

// Whether `value` can be written as text: a string in it that is not UTF-8 cannot.
bool writable(const nlohmann::ordered_json& value) {
  try {
    (void)value.dump();
    return true;
  } catch (const nlohmann::ordered_json::type_error&) {
    return false;
  }
}

std::error_code unwritable() { return std::make_error_code(std::errc::illegal_byte_sequence); }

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

// Creates the file's folder (owner only) when it is missing.
std::error_code make_folder_of(const std::filesystem::path& file) {
  const std::filesystem::path folder = folder_of(file);
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return error;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  }
  return {};
}

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& file, std::string_view text,
                                      const std::function<std::error_code()>& before_rename) {
  if (std::error_code failed = make_folder_of(file)) return failed;
  support::files::FileDescriptor replaced;
  if (std::error_code failed = replace_atomically(file, text, before_rename, replaced)) return failed;
  return sync_folder(folder_of(file));
}

KeyValueStore::KeyValueStore(std::filesystem::path path, Object object)
    : path_(std::move(path)), object_(std::move(object)), saver_([this] { run_saver(); }) {}

KeyValueStore::~KeyValueStore() {
  {
    const std::lock_guard lock(waiting_mutex_);
    stopping_ = true;
  }
  changes_waiting_.notify_one();
  saver_.join();
}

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
  return placed_and_waited(Entry{std::string(key), std::move(value)});
}

std::error_code KeyValueStore::clear() {
  return placed_and_waited(Change([](Object& object) {
    object = Object::object();
    return std::error_code{};
  }));
}

std::error_code KeyValueStore::update(const Change& change) {
  // The change is run before this call returns, so it is borrowed, not copied.
  return placed_and_waited(Change(std::cref(change)));
}

boost::asio::awaitable<std::error_code> KeyValueStore::update_async(Change change) {
  return placed(std::move(change));
}

boost::asio::awaitable<std::error_code> KeyValueStore::set_async(std::string key, Object value) {
  return placed(Entry{std::move(key), std::move(value)});
}

std::error_code KeyValueStore::placed_and_waited(std::variant<Entry, Change> change) {
  std::promise<Outcome> answer;
  std::future<Outcome> answered = answer.get_future();
  place(Waiting{std::move(change), std::move(answer)});
  const Outcome outcome = answered.get();
  if (outcome.thrown) std::rethrow_exception(outcome.thrown);
  return outcome.error;
}

// Not a coroutine: the change is placed before this returns.
boost::asio::awaitable<std::error_code> KeyValueStore::placed(std::variant<Entry, Change> change) {
  auto [sender, receiver] = support::async::make_oneshot<Outcome>();
  place(Waiting{std::move(change), std::move(sender)});
  return outcome_of(std::move(receiver));
}

boost::asio::awaitable<std::error_code> KeyValueStore::outcome_of(support::async::OneShotReceiver<Outcome> answer) {
  std::optional<Outcome> outcome = co_await answer.receive();
  // The saver never drops a change unanswered; should it, nothing was saved.
  if (!outcome) co_return std::make_error_code(std::errc::operation_canceled);
  if (outcome->thrown) std::rethrow_exception(outcome->thrown);
  co_return outcome->error;
}

void KeyValueStore::place(Waiting waiting) {
  // An entry that could not be written would fail the save of every change carried with it.
  if (const Entry* entry = std::get_if<Entry>(&waiting.change);
      entry != nullptr && !(writable(Object(entry->key)) && writable(entry->value))) {
    answer(waiting, Outcome{unwritable(), nullptr});
    return;
  }
  {
    const std::lock_guard lock(waiting_mutex_);
    waiting_.push_back(std::move(waiting));
  }
  changes_waiting_.notify_one();
}

void KeyValueStore::answer(Waiting& waiting, const Outcome& outcome) {
  if (auto* promise = std::get_if<std::promise<Outcome>>(&waiting.answer)) {
    promise->set_value(outcome);
  } else {
    (void)std::get<support::async::OneShotSender<Outcome>>(waiting.answer).send(outcome);
  }
}

void KeyValueStore::run_saver() {
  std::unique_lock lock(waiting_mutex_);
  for (;;) {
    changes_waiting_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    // Stopping, and everything placed before is saved.
    if (waiting_.empty()) return;
    std::vector<Waiting> batch;
    batch.swap(waiting_);
    lock.unlock();
    save(batch);
    // The changes (and what they hold) go before the lock is taken again.
    batch.clear();
    lock.lock();
  }
}

void KeyValueStore::save(std::vector<Waiting>& batch) {
  std::vector<Outcome> outcomes(batch.size());
  std::vector<bool> carried(batch.size(), false);
  bool any = false;
  // Read without the lock: only this thread changes it.
  Object next = object_;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    try {
      if (Entry* entry = std::get_if<Entry>(&batch[i].change)) {
        // Found writable when placed; setting an entry cannot fail half-way.
        next[entry->key] = std::move(entry->value);
      } else {
        // On a copy: a change that refuses or throws half-way leaves nothing of itself behind.
        Object changed = next;
        if (std::error_code refused = std::get<Change>(batch[i].change)(changed)) {
          outcomes[i].error = refused;
          continue;
        }
        if (!writable(changed)) {
          outcomes[i].error = unwritable();
          continue;
        }
        next = std::move(changed);
      }
      carried[i] = true;
      any = true;
    } catch (...) {
      outcomes[i].thrown = std::current_exception();
    }
  }
  // Let go only once the callers are answered (see replace_atomically).
  support::files::FileDescriptor replaced;
  if (any) {
    Outcome saved;
    bool renamed = false;
    try {
      saved.error = replace_file(next.dump(2), replaced);
      renamed = !saved.error;
      if (renamed) saved.error = flush_folder();
    } catch (...) {
      saved.thrown = std::current_exception();
    }
    if (!saved.error && !saved.thrown) {
      const std::lock_guard lock(mutex_);
      object_ = std::move(next);
    } else if (renamed) {
      put_back(replaced.get() >= 0, saved.error);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (carried[i]) outcomes[i] = saved;
    }
  }
  for (std::size_t i = 0; i < batch.size(); ++i) answer(batch[i], outcomes[i]);
}

std::error_code KeyValueStore::replace_file(std::string_view text, support::files::FileDescriptor& replaced) const {
  if (std::error_code failed = make_folder_of(path_)) return failed;
  return replace_atomically(path_, text, before_rename_for_test, replaced);
}

void KeyValueStore::put_back(bool had_file, std::error_code why) const noexcept {
  std::error_code failed;
  bool thrown = false;
  try {
    // Into the folder as it is, never one made anew: a folder taken away holds the new file out of
    // reach, and a new one in its place would stand in the way of its return.
    support::files::FileDescriptor replaced;
    if (had_file) {
      failed = replace_atomically(path_, object_.dump(2), {}, replaced);
    } else if (::unlink(path_.c_str()) != 0) {
      failed = last_system_error();
    }
    if (!failed) failed = flush_folder();
  } catch (...) {
    thrown = true;
  }
  if (failed || thrown) {
    KLOG(error, store_log,
         "A save of the settings file failed once it was renamed into place, and the file as last saved could "
         "not be put back",
         {{"file", path_.string()},
          {"save_error", why ? why.message() : std::string("an exception")},
          {"put_back_error", thrown ? std::string("an exception") : failed.message()}});
  }
}

std::error_code KeyValueStore::flush_folder() const {
  if (before_folder_flush_for_test) {
    if (std::error_code failed = before_folder_flush_for_test()) return failed;
  }
  return sync_folder(folder_of(path_));
}

}  // namespace korvel::shell
