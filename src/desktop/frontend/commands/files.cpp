// The file commands: a picture or a sound the user picked copied into the files folder (and the
// copy of a sound dropped again, or replaced in a saved action, removed), and the sound devices a
// play-sound action can name.

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "domain/blocking.hpp"
#include "domain/ports/read_connections.hpp"
#include "persistence/stored_mentions.hpp"
#include "support/files.hpp"
#include "support/json/tree.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop::frontend::commands::file_handlers {

// How far the copy of a large file has come: "file:copy-progress".
struct CopyProgressEvent {
  std::string file;
  std::uint64_t copied = 0;
  std::uint64_t total = 0;
};

}  // namespace korvel::desktop::frontend::commands::file_handlers

namespace korvel::support::json {

template <>
struct RecordTraits<desktop::frontend::commands::file_handlers::CopyProgressEvent> {
  using R = desktop::frontend::commands::file_handlers::CopyProgressEvent;
  static constexpr std::string_view name = "CopyProgressEvent";
  static constexpr auto fields() {
    return std::make_tuple(field("file", &R::file), field("copied", &R::copied), field("total", &R::total));
  }
};

}  // namespace korvel::support::json

namespace korvel::desktop::frontend::commands {

namespace file_handlers {

using boost::asio::awaitable;

awaitable<Answer> get_audio_output_devices(CallPtr call) {
  std::vector<std::string> names;
  if (auto devices = optional_handle(*call, &AppRuntime::audio_devices)) {
    std::vector<std::string> listed = co_await devices->list_audio_devices();
    for (std::string& name : listed) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  }
  co_return respond(domain::Result<std::vector<std::string>>(std::move(names)));
}

// One upload at a time.
support::async::AsyncMutex& upload_mutex() {
  static support::async::AsyncMutex mutex;
  return mutex;
}

// A copy reads and writes whole files: on the caller's blocking pool, never on a runtime worker
// (in place only where the caller gives no pool, as a test's dispatch may).
template <class T>
awaitable<domain::Result<T>> on_blocking_pool(const Call& call, std::function<domain::Result<T>()> work) {
  if (!call.blocking) co_return work();
  auto done = domain::run_blocking_result(call.blocking, std::move(work));
  co_return co_await std::move(done);
}

awaitable<Answer> upload_file(CallPtr call, PathArgument args) {
  auto store = require_handle(*call, &AppRuntime::file_store, "FileStore");
  auto lock = co_await upload_mutex().lock();
  std::function<domain::Result<std::string>()> copy = [store, path = std::move(args.path)] {
    return store->import_file(path);
  };
  auto copying = on_blocking_pool<std::string>(*call, std::move(copy));
  auto stored = co_await std::move(copying);
  co_return respond(std::move(stored));
}

// A sound is opened by the audio engine exactly as its action names it, so a play-sound action
// stores the full path of its copy in the files folder rather than the "/files/" reference that
// the pages are served by. The copy keeps the picked file's name, so that the editor shows which
// sound an action plays.
//
// A file that is no sound the program plays is refused before anything of it is copied, with the
// text a press would meet, or as empty where it holds no byte at all. The copy of a large one is followed by the window (its size first, then
// how far it has come): a few hundred megabytes take a while.
constexpr std::uint64_t followed_copy_bytes = 16 * support::files::mebibyte;
// At most this many events follow one copy, besides its first and its last.
constexpr std::uint64_t copy_progress_steps = 100;

domain::FileStore::CopyProgress copy_progress(std::shared_ptr<domain::FrontendEvents> events, std::string file) {
  if (!events) return {};
  return [events = std::move(events), file = std::move(file), told = std::uint64_t{0}, started = false](
             std::uint64_t copied, std::uint64_t total) mutable {
    if (total < followed_copy_bytes) return;
    if (started && copied != total && copied - told < total / copy_progress_steps) return;
    started = true;
    told = copied;
    auto event = support::json::tree_of(CopyProgressEvent{file, copied, total});
    domain::Result<void> sent = event ? events->emit("file:copy-progress", *event)
                                      : std::unexpected(domain::DomainError::infrastructure(std::move(event.error())));
    if (!sent) {
      KLOG(warn, "desktop_lib::commands::files", "The window was not told how far a copy has come",
           {{"error", domain::emit_failure_text(sent.error())}});
    }
  };
}

awaitable<Answer> upload_sound(CallPtr call, PathArgument args) {
  auto store = require_handle(*call, &AppRuntime::file_store, "FileStore");
  auto data = data_folder(*call);
  if (!data) co_return respond(domain::Result<std::string>(std::unexpected(std::move(data.error()))));
  auto check = optional_handle(*call, &AppRuntime::sound_check);
  auto progress = copy_progress(optional_handle(*call, &AppRuntime::frontend_events),
                                std::filesystem::path(args.path).filename().string());
  auto lock = co_await upload_mutex().lock();
  std::function<domain::Result<std::string>()> copy = [store, check, progress = std::move(progress),
                                                       path = std::move(args.path)]() -> domain::Result<std::string> {
    // What is not a file at all is answered by the store, as for any picked file.
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
      // An empty file is no sound of any format; it is called what it is.
      if (std::filesystem::file_size(path, error) == 0 && !error) {
        return std::unexpected(domain::DomainError::infrastructure(fmt::format("Empty sound file '{}'", path)));
      }
      if (check) {
        if (auto playable = check->check_sound_blocking(path); !playable) return std::unexpected(playable.error());
      }
    }
    return store->import_named_file(path, progress);
  };
  auto copying = on_blocking_pool<std::string>(*call, std::move(copy));
  auto stored = co_await std::move(copying);
  if (stored) {
    constexpr std::string_view reference_prefix = "/files/";
    *stored = (*data / "files" / stored->substr(reference_prefix.size())).string();
  }
  co_return respond(std::move(stored));
}

// Which copies a dropped sound may take with it.
enum class DroppedCopy : std::uint8_t {
  // Only one that this run made for a pick.
  picked,
  // Any file of the files folder: the one a saved action played before a save replaced it.
  replaced,
};

// Removes the copy in the files folder that the window names by its full path, as upload_sound gave
// it, while nothing stored names it (an item saved with it, a plugin's settings); the transfer
// service's lock keeps an import from placing its references meanwhile. Answers whether the copy was
// removed.
awaitable<Answer> discard_sound_copy(CallPtr call, std::string given, DroppedCopy which) {
  auto store = require_handle(*call, &AppRuntime::file_store, "FileStore");
  auto data = data_folder(*call);
  if (!data) co_return respond(domain::Result<bool>(std::unexpected(std::move(data.error()))));
  auto services = services_of(*call);
  const std::filesystem::path path = std::filesystem::path(given).lexically_normal();
  if (path.parent_path() != (*data / "files").lexically_normal() || !services->reads) {
    co_return respond(domain::Result<bool>(false));
  }
  const std::string name = path.filename().string();
  auto transfer = co_await services->transfer_service.lock();
  auto mentions = [name](domain::DbConnection& db) { return persistence::stored_text_mentions(db, name); };
  auto reading = domain::read_with<bool>(*services->reads, std::move(mentions));
  auto named = co_await std::move(reading);
  if (!named) co_return respond(domain::Result<bool>(std::unexpected(std::move(named.error()))));
  if (*named) {
    KLOG(info, "desktop_lib::commands::files", "A dropped sound's copy is kept: something stored names it",
         {{"file", name}});
    co_return respond(domain::Result<bool>(false));
  }
  std::function<domain::Result<bool>()> remove = [store, name, which] {
    return which == DroppedCopy::picked ? store->remove_picked_copy_blocking(name)
                                        : store->remove_replaced_copy_blocking(name);
  };
  auto removing = on_blocking_pool<bool>(*call, std::move(remove));
  auto removed = co_await std::move(removing);
  co_return respond(std::move(removed));
}

// The copy of a sound picked for an edit that was then cancelled, or replaced by another pick.
awaitable<Answer> discard_picked_sound(CallPtr call, PathArgument args) {
  auto discarding = discard_sound_copy(std::move(call), std::move(args.path), DroppedCopy::picked);
  co_return co_await std::move(discarding);
}

// The copy of the sound that a saved action played until a pick took its place, once the save that
// stored the new one has committed: a sound can be large, and nothing would ever name it again.
awaitable<Answer> discard_replaced_sound(CallPtr call, PathArgument args) {
  auto discarding = discard_sound_copy(std::move(call), std::move(args.path), DroppedCopy::replaced);
  co_return co_await std::move(discarding);
}

}  // namespace file_handlers

std::vector<CommandRow> file_commands() {
  using namespace file_handlers;
  return {
      CommandRow("get_audio_output_devices", handler<get_audio_output_devices>),
      CommandRow("upload_file", handler<upload_file>),
      CommandRow("upload_sound", handler<upload_sound>),
      CommandRow("discard_picked_sound", handler<discard_picked_sound>),
      CommandRow("discard_replaced_sound", handler<discard_replaced_sound>),
  };
}

}  // namespace korvel::desktop::frontend::commands
