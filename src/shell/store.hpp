#pragma once
// A key-value store kept in one JSON file (one object whose members are the entries). The object is
// read once and then served from memory; every change is saved at once as a whole new file: written
// beside it, flushed to the disk, then renamed over it, so a crash leaves either the old file or the
// new one. The file is readable by its owner only.
//
// A file that is not a JSON object (or nests deeper than any entry would) is not lost: it is moved
// aside as "<name>.corrupt-<UTC time>" with a warning, and the store starts empty.
//
// Updates take turns: each holds the store's write lock for its whole read-modify-write and save, so
// two updates never interleave and no update loses another's change. Readers are served the object
// as last saved and never wait for the disk: the object is swapped in, under a lock of its own, only
// once its file is saved (a save flushes the disk twice, which a reader on a busy thread must not
// sit through).

#include <filesystem>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace korvel::shell {

class KeyValueStore {
 public:
  using Object = nlohmann::ordered_json;

  // Opens (reads) the file; a missing file is an empty store. Fails only when the file exists but
  // cannot be read, or an unparsable file cannot be moved aside.
  static std::expected<std::shared_ptr<KeyValueStore>, std::error_code> open(std::filesystem::path file);

  const std::filesystem::path& path() const noexcept { return path_; }

  std::optional<Object> get(std::string_view key) const;
  bool empty() const;
  // Each of these changes the object and saves it; a failed save leaves the object in memory as it
  // was before the call.
  std::error_code set(std::string_view key, Object value);
  std::error_code clear();
  // Runs `change` on a copy of the whole object under the store's write lock and saves the result.
  // An error that `change` returns is handed back and nothing is saved.
  std::error_code update(const std::function<std::error_code(Object&)>& change);

  // Where a test stops the save just before the rename (the crash the rename guards against).
  std::function<void()> before_rename_for_test;

 private:
  explicit KeyValueStore(std::filesystem::path path, Object object)
      : path_(std::move(path)), object_(std::move(object)) {}
  std::error_code save_locked(const Object& object) const;

  std::filesystem::path path_;
  std::mutex write_mutex_;     // held by an update for its whole length
  mutable std::mutex mutex_;   // held only to read or swap object_
  Object object_;
};

// Writes `text` to `file` by the temporary file, flush and rename above, mode 0600; creates the
// parent folder (0700) when missing.
std::error_code write_file_atomically(const std::filesystem::path& file, std::string_view text,
                                      const std::function<void()>& before_rename = {});

}  // namespace korvel::shell
