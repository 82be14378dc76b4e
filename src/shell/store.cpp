#include "shell/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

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

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& file, std::string_view text,
                                      const std::function<void()>& before_rename) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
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
  if (!failed && before_rename) before_rename();
  if (!failed && ::rename(temp.c_str(), file.c_str()) != 0) failed = last_system_error();
  if (failed) {
    ::unlink(temp.c_str());
    return failed;
  }
  sync_folder(folder);
  return {};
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

std::error_code KeyValueStore::update(const std::function<std::error_code(Object&)>& change) {
  std::lock_guard writing(write_mutex_);
  // Only updates change object_, and they take turns: the copy stays current while this one runs.
  Object next = [this] {
    std::lock_guard lock(mutex_);
    return object_;
  }();
  if (std::error_code refused = change(next)) return refused;
  if (std::error_code failed = save_locked(next)) return failed;
  std::lock_guard lock(mutex_);
  object_ = std::move(next);
  return {};
}

std::error_code KeyValueStore::save_locked(const Object& object) const {
  return write_file_atomically(path_, object.dump(2), before_rename_for_test);
}

}  // namespace korvel::shell
