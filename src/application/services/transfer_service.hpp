#pragma once
// Profile export and import. An export reads the whole profile in one read transaction, gathers the
// user files it refers to and writes the archive beside its target before it replaces it. An import
// reads an archive from outside with bounded cost, stages its user files in the data folder (outside
// the served files folder), and writes the new profile in one write transaction, at whose end the
// staged files are moved into the files folder under fresh names: either all of it lands or none.
//
// Callers hold the service's asynchronous mutex for a whole operation, so exports and imports run one
// at a time. The file and database work runs on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "application/transfer/profile_archive.hpp"
#include "domain/imported_profile.hpp"
#include "domain/ports/profile_archive_files.hpp"
#include "domain/ports/read_connections.hpp"
#include "domain/ports/repositories/action_repository.hpp"
#include "domain/ports/repositories/deck_repository.hpp"
#include "domain/ports/repositories/event_repository.hpp"
#include "domain/ports/repositories/item_repository.hpp"
#include "domain/ports/repositories/routine_repository.hpp"
#include "domain/ports/repositories/state_repository.hpp"
#include "domain/ports/transfer_transactions.hpp"
#include "domain/ports/usage_port.hpp"
#include "domain/result.hpp"

namespace korvel::application::services {

struct TransferRepositories {
  std::shared_ptr<const domain::ProfileRepository> profiles;
  std::shared_ptr<const domain::BoardRepository> boards;
  std::shared_ptr<const domain::ItemRepository> items;
  std::shared_ptr<const domain::StateRepository> states;
  std::shared_ptr<const domain::TitleRepository> titles;
  std::shared_ptr<const domain::IconRepository> icons;
  std::shared_ptr<const domain::ColorRepository> colors;
  std::shared_ptr<const domain::TriggerRepository> triggers;
  std::shared_ptr<const domain::EventRepository> events;
  std::shared_ptr<const domain::EventSourceRepository> event_sources;
  std::shared_ptr<const domain::ActionRepository> actions;
  std::shared_ptr<const domain::ActionListRepository> action_lists;
  std::shared_ptr<const domain::ActionChildListRepository> child_lists;
  std::shared_ptr<const domain::RoutineRepository> routines;
  std::shared_ptr<const domain::VariableRepository> variables;
};

// What an imported archive may cost: the entries, the bytes of one and the bytes of all that an
// export may write (domain/kept_files.hpp), counted while they are inflated. No expansion ratio:
// the program's own archives of silence or of plain pictures deflate far beyond any that would
// tell a bomb apart, and the counted bytes stop a bomb at the same caps.
domain::ArchiveReadLimits profile_import_limits();

// The folder of the data folder that an import stages its files in; what a crashed import left there
// is removed by the next import.
inline constexpr std::string_view import_staging_folder = ".import-staging";

class TransferService {
 public:
  TransferService(TransferRepositories repositories, std::shared_ptr<domain::ReadConnections> reads,
                  std::shared_ptr<const domain::TransferTransactions> transactions,
                  std::shared_ptr<const domain::ProfileArchiveFiles> files, std::shared_ptr<domain::UsagePort> usage,
                  boost::asio::any_io_executor blocking, domain::ArchiveReadLimits limits = profile_import_limits());
  TransferService(const TransferService&) = delete;
  TransferService& operator=(const TransferService&) = delete;

  // Writes the profile with the user files it refers to (in `data_dir`'s "files") as an archive at
  // `path`. ProfileNotFound for an unknown id; an existing file at `path` is replaced only by a
  // complete archive.
  boost::asio::awaitable<domain::Result<void>> export_profile(std::int32_t profile_id, std::string path,
                                                              std::filesystem::path data_dir);
  // Reads the archive at `path` as a new profile, its user files copied into `data_dir`'s "files".
  boost::asio::awaitable<domain::Result<domain::ImportedProfile>> import_profile(std::string path,
                                                                                 std::filesystem::path data_dir);

  struct Parts;

 private:
  std::shared_ptr<const Parts> parts_;
};

// The "/files/" references of a profile's style images, board icons and state icons, each once, in
// ascending byte order.
std::set<std::string> collect_asset_paths(const transfer::TransferProfileArchive& archive);
// "assets/files/<name>" for "/files/<name>"; UnsupportedAssetPath for any other text.
domain::Result<std::string> asset_entry_name(std::string_view reference);

}  // namespace korvel::application::services
