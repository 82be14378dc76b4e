// The profile transfer commands: an archive of one profile written to, or read from, a path that the
// front-end chose, with the user's files of the data folder.

#include "desktop/commands/envelope.hpp"
#include "desktop/commands/result_records.hpp"
#include "desktop/commands/system.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop::commands {

namespace {

using boost::asio::awaitable;

constexpr std::string_view transfer_commands_log = "desktop_lib::commands";

// The folder whose "files" the profiles' "/files/" references live in. Nothing is created or checked.
domain::Result<std::filesystem::path> app_data_dir(const AppRuntime& runtime) {
  if (runtime.folders.data.empty()) return std::unexpected(domain::DomainError::infrastructure("unknown path"));
  return runtime.folders.data;
}

awaitable<Answer> export_profile(std::shared_ptr<const Call> call) {
  auto data_dir = app_data_dir(*runtime_of(*call));
  if (!data_dir) co_return respond(domain::Result<void>(std::unexpected(std::move(data_dir.error()))));
  auto transfer = co_await services_of(*call)->transfer_service.lock();
  auto written = co_await transfer->export_profile(call->arg<std::int32_t>(0), call->arg<std::string>(1), *data_dir);
  transfer.unlock();
  co_return respond(std::move(written));
}

awaitable<Answer> import_profile(std::shared_ptr<const Call> call) {
  auto data_dir = app_data_dir(*runtime_of(*call));
  if (!data_dir) {
    co_return respond(domain::Result<ImportProfileResultDto>(std::unexpected(std::move(data_dir.error()))));
  }
  auto services = services_of(*call);
  auto transfer = co_await services->transfer_service.lock();
  auto imported = co_await transfer->import_profile(call->arg<std::string>(0), *data_dir);
  transfer.unlock();
  if (!imported) {
    co_return respond(domain::Result<ImportProfileResultDto>(std::unexpected(std::move(imported.error()))));
  }
  if (imported->home_board_id) {
    auto client_state = co_await services->client_state_service.lock();
    auto made_current =
        co_await client_state->set_current_profile_id(static_cast<std::uint32_t>(imported->profile_id));
    client_state.unlock();
    // The profile is committed by now: the import succeeded even when the selection could not follow it.
    if (!made_current) {
      KLOG(warn, transfer_commands_log, "The imported profile could not be made current",
           {{"profile_id", std::to_string(imported->profile_id)}, {"error", made_current.error().to_string()}});
    }
  }
  co_return respond(domain::Result<ImportProfileResultDto>(
      ImportProfileResultDto{imported->profile_id, std::move(imported->missing_routine_uuids)}));
}

}  // namespace

void add_transfer_bodies(Bodies& bodies) {
  bodies.task("export_profile", export_profile);
  bodies.task("import_profile", import_profile);
}

}  // namespace korvel::desktop::commands
