// The file commands: a picture or a sound the user picked copied into the files folder, and the
// sound devices a play-sound action can name.

#include <algorithm>
#include <functional>

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "domain/blocking.hpp"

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
awaitable<domain::Result<std::string>> copy_in(const Call& call, std::function<domain::Result<std::string>()> copy) {
  if (!call.blocking) co_return copy();
  auto copied = domain::run_blocking_result(call.blocking, std::move(copy));
  co_return co_await std::move(copied);
}

awaitable<Answer> upload_file(CallPtr call, PathArgument args) {
  auto store = require_handle(*call, &AppRuntime::file_store, "FileStore");
  auto lock = co_await upload_mutex().lock();
  std::function<domain::Result<std::string>()> copy = [store, path = std::move(args.path)] {
    return store->import_file(path);
  };
  auto copying = copy_in(*call, std::move(copy));
  auto stored = co_await std::move(copying);
  co_return respond(std::move(stored));
}

// A sound is opened by the audio engine exactly as its action names it, so a play-sound action
// stores the full path of its copy in the files folder rather than the "/files/" reference that
// the pages are served by. The copy keeps the picked file's name, so that the editor shows which
// sound an action plays.
awaitable<Answer> upload_sound(CallPtr call, PathArgument args) {
  auto store = require_handle(*call, &AppRuntime::file_store, "FileStore");
  auto data = data_folder(*call);
  if (!data) co_return respond(domain::Result<std::string>(std::unexpected(std::move(data.error()))));
  auto lock = co_await upload_mutex().lock();
  std::function<domain::Result<std::string>()> copy = [store, path = std::move(args.path)] {
    return store->import_named_file(path);
  };
  auto copying = copy_in(*call, std::move(copy));
  auto stored = co_await std::move(copying);
  if (stored) {
    constexpr std::string_view reference_prefix = "/files/";
    *stored = (*data / "files" / stored->substr(reference_prefix.size())).string();
  }
  co_return respond(std::move(stored));
}

}  // namespace file_handlers

std::vector<CommandRow> file_commands() {
  using namespace file_handlers;
  return {
      CommandRow("get_audio_output_devices", handler<get_audio_output_devices>),
      CommandRow("upload_file", handler<upload_file>),
      CommandRow("upload_sound", handler<upload_sound>),
  };
}

}  // namespace korvel::desktop::frontend::commands
