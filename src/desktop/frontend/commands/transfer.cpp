// The profile transfer commands: an archive of one profile written to, or read from, a path that the
// front-end chose, with the user's files of the data folder.

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop::frontend::commands {

namespace transfer_handlers {

struct ExportArguments {
  std::int32_t profile_id = 0;
  std::string path;
  // Pairs each key of the call's arguments with the member it fills; the front-end's key is
  // "profileId", not the member's name.
  static constexpr auto arguments() {
    return std::make_tuple(argument("profileId", &ExportArguments::profile_id), argument("path", &ExportArguments::path));
  }
};

using boost::asio::awaitable;

constexpr std::string_view transfer_commands_log = "desktop_lib::commands";

awaitable<Answer> export_profile(CallPtr call, ExportArguments args) {
  auto data_dir = data_folder(*call);
  // Leaves before the mutex is requested, so a missing data folder never waits behind a running
  // transfer.
  if (!data_dir) co_return respond(domain::Result<void>(std::unexpected(std::move(data_dir.error()))));
  auto transfer = co_await services_of(*call)->transfer_service.lock();
  // The mutex stays held across this wait, so another export or import cannot start on the service
  // until the archive operation has ended.
  auto written = co_await transfer->export_profile(args.profile_id, args.path, *data_dir);
  transfer.unlock();
  co_return respond(std::move(written));
}

// Imports under the transfer service's mutex, then selects the new profile under the client
// state's. The first is let go before the second is requested, so the two are never held together
// and no lock order arises between them.
awaitable<Answer> import_profile(CallPtr call, PathArgument args) {
  auto data_dir = data_folder(*call);
  if (!data_dir) {
    // The error is wrapped in the same Result type that the successful end answers with, so every
    // path goes through respond in one form.
    co_return respond(domain::Result<ImportProfileResultDto>(std::unexpected(std::move(data_dir.error()))));
  }
  auto services = services_of(*call);
  auto transfer = co_await services->transfer_service.lock();
  auto imported = co_await transfer->import_profile(args.path, *data_dir);
  transfer.unlock();
  if (!imported) {
    co_return respond(domain::Result<ImportProfileResultDto>(std::unexpected(std::move(imported.error()))));
  }
  // Only an import that reports a home board changes the current profile; without one the
  // selection stays as it was and the answer is still a success.
  if (imported->home_board_id) {
    auto client_state = co_await services->client_state_service.lock();
    // The import reports a signed id while the selection keeps an unsigned one, hence the cast.
    auto made_current =
        co_await client_state->set_current_profile_id(static_cast<std::uint32_t>(imported->profile_id));
    client_state.unlock();
    // The profile is committed by now: the import succeeded even when the selection could not follow it.
    if (!made_current) {
      KLOG(warn, transfer_commands_log, "The imported profile could not be made current",
           {{"profile_id", std::to_string(imported->profile_id)}, {"error", made_current.error().to_string()}});
    }
  }
  // The id is copied and the lists of missing references are moved out, so `imported` must not be
  // read after this.
  co_return respond(domain::Result<ImportProfileResultDto>(
      ImportProfileResultDto{imported->profile_id, std::move(imported->missing_routine_uuids),
                             std::move(imported->missing_variable_uuids), std::move(imported->items_missing_variables)}));
}

}  // namespace transfer_handlers

std::vector<CommandRow> transfer_commands() {
  using namespace transfer_handlers;
  return {
      CommandRow("export_profile", handler<export_profile>),
      CommandRow("import_profile", handler<import_profile>),
  };
}

}  // namespace korvel::desktop::frontend::commands
