#pragma once
// A key-value store kept in one JSON file (one object whose members are the entries). The object is
// read once and then served from memory; every change is saved as a whole new file: written beside
// it, flushed to the disk, then renamed over it and the folder flushed, so a crash leaves either the
// old file or the new one. The file is readable by its owner only.
//
// A file that is not a JSON object (or nests deeper than any entry would) is not lost: it is moved
// aside as "<name>.corrupt-<UTC time>" with a warning, and the store starts empty.
//
// Saves are grouped, by one saver thread of the store's own. Each round it takes every change
// waiting, applies them one after another, in the order they came, to the object as last saved,
// writes the result as one file (one temporary file, one flush, one rename, one folder flush) and
// then answers exactly the callers whose changes it carried, with that save's outcome. Changes that
// arrive meanwhile wait for the next round, so a burst of changes costs two saves, not one each, and
// no more than one save is under way at any time: nothing of a save outlives its round.
//
// A change is applied only once, by the save that carries it. A change that refuses (returns an
// error), throws, or would leave text that cannot be written (a string that is not UTF-8) is
// answered with that alone and leaves nothing of itself behind; the others go on. When the save
// itself fails, folder flush included, none of its changes is kept, and the changes after them are
// applied by the next save to the object as it was. So changes take effect in the order they were
// made, and no update loses another's change.
//
// A save is made only once its folder is flushed: until then the rename may not be on the disk,
// and a caller told of success could lose the change in a crash. So when the flush fails after the
// rename, the file as last saved is written back in its place (or the new file removed, when there
// was none) before the callers are told of the failure: the file, the object served and the answer
// agree that nothing of that save was kept. Should the file not go back either (the folder is
// gone, the disk fails), that is logged as an error, and the next save writes the object served.
//
// Readers are served the object as last saved and never wait for the disk: the object is swapped
// in, under a lock of its own, only once its file is saved, folder flush included.
//
// Callers that block (set, clear, update) wait on their own thread for the saver; asynchronous ones
// (set_async, update_async) wait without holding a thread. Neither ever runs a save: the saver is
// no thread of a pool, so callers that hold every thread of a pool never keep it from saving.

#include <condition_variable>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "support/async/oneshot.hpp"
#include "support/files.hpp"

namespace korvel::shell {

class KeyValueStore {
 public:
  using Object = nlohmann::ordered_json;
  // Changes the whole object; an error it returns refuses the change, which is then not saved.
  using Change = std::function<std::error_code(Object&)>;

  // Opens (reads) the file; a missing file is an empty store. Fails only when the file exists but
  // cannot be read, or an unparsable file cannot be moved aside.
  static std::expected<std::shared_ptr<KeyValueStore>, std::error_code> open(std::filesystem::path file);

  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;
  // Saves what still waits, then ends the saver. A change must therefore not own its store.
  ~KeyValueStore();

  const std::filesystem::path& path() const noexcept { return path_; }

  std::optional<Object> get(std::string_view key) const;
  bool empty() const;
  // Each of these changes the object and returns once the save that carried the change has ended,
  // with its outcome; the calling thread waits meanwhile. A failed save leaves the object in memory
  // as it was before the change. An exception that the change throws reaches its own caller; one
  // that the save throws reaches every caller the save carried. A key or value that is not UTF-8
  // is refused (std::errc::illegal_byte_sequence) and nothing of it is saved.
  std::error_code set(std::string_view key, Object value);
  std::error_code clear();
  // Runs `change` on the object as the earlier changes left it, on the saver's thread while this
  // one waits. An error that `change` returns is handed back and nothing of it is saved.
  std::error_code update(const Change& change);

  // The same, waited for without holding the caller's thread. The change takes its place among the
  // others when this is called, not when the awaitable is first run: changes placed one after
  // another are applied in that order, however their waits are scheduled.
  boost::asio::awaitable<std::error_code> update_async(Change change);
  boost::asio::awaitable<std::error_code> set_async(std::string key, Object value);

  // Run by the saver just before the rename, once the new file is written and flushed: a test stops
  // the save there (the crash the rename guards against), fails it with an error, or counts the
  // saves. Set it while no change waits.
  std::function<std::error_code()> before_rename_for_test;
  // Run by the saver just before each flush of the folder, once a file is renamed into place: a
  // test holds a flush there, takes the folder away, or fails the flush with an error it returns,
  // as a failing disk would. Set it while no change waits.
  std::function<std::error_code()> before_folder_flush_for_test;

 private:
  // What a caller is told: the save's error, or what the change or the save threw.
  struct Outcome {
    std::error_code error;
    std::exception_ptr thrown;
  };
  // One entry set to a value, whose key and value were found writable when the change was placed.
  struct Entry {
    std::string key;
    Object value;
  };
  // A change waiting for the saver, with the one to answer: a blocked caller's promise, or an
  // asynchronous caller's one-shot.
  struct Waiting {
    std::variant<Entry, Change> change;
    std::variant<std::promise<Outcome>, support::async::OneShotSender<Outcome>> answer;
  };

  KeyValueStore(std::filesystem::path path, Object object);

  // Places a change and gives the wait for its outcome.
  boost::asio::awaitable<std::error_code> placed(std::variant<Entry, Change> change);
  // Waits on this thread for the outcome of a change.
  std::error_code placed_and_waited(std::variant<Entry, Change> change);
  // Queues the change for the saver; an entry that cannot be written is answered at once instead.
  void place(Waiting waiting);
  static void answer(Waiting& waiting, const Outcome& outcome);
  static boost::asio::awaitable<std::error_code> outcome_of(support::async::OneShotReceiver<Outcome> answer);
  // The saver thread: saves every change waiting, round after round, until the store ends.
  void run_saver();
  // One round: applies the batch, saves the result and answers each of its callers.
  void save(std::vector<Waiting>& batch);
  // Writes `text` beside the file, flushes it and renames it into place, the folder not flushed yet;
  // the file replaced is left open in `replaced` (see replace_atomically).
  std::error_code replace_file(std::string_view text, support::files::FileDescriptor& replaced) const;
  // After a save that failed once its file was renamed into place: writes the object as last saved
  // back over it (`had_file`) or removes it, and flushes the folder; logs what fails of that.
  void put_back(bool had_file, std::error_code why) const noexcept;
  // Flushes the file's folder, so that a rename in it is on the disk too.
  std::error_code flush_folder() const;

  const std::filesystem::path path_;
  mutable std::mutex mutex_;  // held only to read or swap object_
  Object object_;             // as last saved; only the saver changes it

  std::mutex waiting_mutex_;  // guards what follows
  std::condition_variable changes_waiting_;
  // In the order the changes came. Each has a caller waiting for it (a device's registration, a
  // command of the window), so it holds no more than the callers that wait.
  std::vector<Waiting> waiting_;
  bool stopping_ = false;
  // Last, so that it starts once everything it uses is made.
  std::thread saver_;
};

// Writes `text` to `file` by the temporary file, flush, rename and folder flush above, mode 0600;
// creates the parent folder (0700) when missing. An error that `before_rename` returns fails the
// write, and the temporary file is removed. A failed folder flush fails it too, the file in place.
std::error_code write_file_atomically(const std::filesystem::path& file, std::string_view text,
                                      const std::function<std::error_code()>& before_rename = {});

}  // namespace korvel::shell
