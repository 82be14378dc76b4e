#include "application/services/transfer_service.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>


#include "application/action_service/interpreter/placeholders.hpp"
#include "domain/blocking.hpp"
#include "domain/enumerations.hpp"
#include "domain/kept_files.hpp"
#include "domain/pages.hpp"
#include "domain/sound_files.hpp"
#include "domain/usage_event.hpp"
#include "support/files.hpp"
#include "support/json/parse.hpp"
#include "support/json/write.hpp"
#include "support/log/log.hpp"
#include "support/text/unicode.hpp"
#include "support/try.hpp"
#include "support/uuid.hpp"

namespace korvel::application::services {

namespace fs = std::filesystem;
using domain::DbConnection;
using domain::DomainError;
using domain::Result;
using namespace transfer;

struct TransferService::Parts {
  TransferRepositories repositories;
  std::shared_ptr<domain::ReadConnections> reads;
  std::shared_ptr<const domain::TransferTransactions> transactions;
  std::shared_ptr<const domain::ProfileArchiveFiles> files;
  std::shared_ptr<domain::UsagePort> usage;
  boost::asio::any_io_executor blocking;
  domain::ArchiveReadLimits limits;
};

namespace {

constexpr std::size_t max_extension_length = 16;

DomainError infrastructure(std::string message) { return DomainError::infrastructure(std::move(message)); }

// A file name that names one thing directly inside a folder.
bool is_files_reference(std::string_view reference) {
  return reference.size() >= asset_reference_prefix.size() && reference.starts_with(asset_reference_prefix);
}

// Every action of the archive's items, children of every role included, parents before children.
void visit_actions(const std::vector<TransferAction>& actions, const std::function<void(const TransferAction&)>& visit) {
  for (const TransferAction& action : actions) {
    visit(action);
    for (const auto& [role, children] : action.children) {
      visit_actions(children, visit);
    }
  }
}

void visit_actions(const std::vector<TransferBoard>& boards, const std::function<void(const TransferAction&)>& visit) {
  for (const TransferBoard& board : boards) {
    for (const TransferItem& item : board.items) {
      for (const TransferTrigger& trigger : item.triggers) {
        visit_actions(trigger.actions, visit);
      }
      for (const TransferEvent& event : item.events) {
        visit_actions(event.actions, visit);
      }
    }
  }
}

// The settings of a play-sound action that name one path, with the place of that member.
struct PlayedSound {
  support::json::Value settings;
  std::size_t path_member = 0;

  const std::string& path() const { return settings.object()[path_member].value.string(); }
};

std::optional<PlayedSound> played_sound(const TransferAction& action) {
  if (action.group != "system" || action.type != "play-sound" || !action.settings) {
    return std::nullopt;
  }
  auto parsed = support::json::parse(*action.settings);
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  std::optional<std::size_t> path;
  std::size_t count = 0;
  const support::json::Value::Object& members = parsed->object();
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].key == "path") {
      path = i;
      ++count;
    }
  }
  if (count != 1 || !members[*path].value.is_string()) {
    return std::nullopt;
  }
  return PlayedSound{std::move(*parsed), *path};
}

// The "/files/" references of the sounds that play-sound actions name in the files folder, by their
// full path there or by the reference itself.
std::set<std::string> collect_sound_references(const TransferProfileArchive& archive, const fs::path& files_dir) {
  std::set<std::string> references;
  visit_actions(archive.boards, [&](const TransferAction& action) {
    if (auto sound = played_sound(action)) {
      if (auto name = domain::sound_file_in_folder(sound->path(), files_dir)) {
        references.insert(std::string(asset_reference_prefix) + *name);
      }
    }
  });
  return references;
}

// ---- export: from the stored records to the archive's

TransferAction to_transfer(const domain::Action& action) {
  TransferAction out{.type = action.kind, .group = action.group, .settings = action.settings, .enabled = action.enabled};
  for (const auto& [role, children] : action.children) {
    auto& list = out.children[role];
    for (const domain::Action& child : children) {
      list.push_back(to_transfer(child));
    }
  }
  return out;
}

std::vector<TransferAction> to_transfer(const std::vector<domain::Action>& actions) {
  std::vector<TransferAction> out;
  out.reserve(actions.size());
  for (const domain::Action& action : actions) {
    out.push_back(to_transfer(action));
  }
  return out;
}

TransferState to_transfer(const domain::State& state) {
  TransferState out{.name = state.name};
  if (state.title) {
    out.title = TransferTitle{.value = state.title->value, .align = state.title->align, .font = state.title->font,
                              .color = state.title->color, .size = state.title->size};
  }
  if (state.icon) {
    std::optional<std::string> mode;
    if (state.icon->mode) {
      mode = std::string(domain::as_str(*state.icon->mode));
    }
    out.icon = TransferIcon{.path = state.icon->path, .color = state.icon->color, .scale = state.icon->scale,
                            .mode = std::move(mode)};
  }
  if (state.color) {
    out.color = TransferColor{.value = state.color->value};
  }
  return out;
}

TransferItem to_transfer(const domain::Item& item) {
  TransferItem out{.row = item.row, .col = item.col};
  for (const domain::State& state : item.states) {
    out.states.push_back(to_transfer(state));
  }
  for (const domain::Trigger& trigger : item.triggers) {
    out.triggers.push_back(TransferTrigger{.type = std::string(domain::as_str(trigger.kind)),
                                           .actions = to_transfer(trigger.actions)});
  }
  for (const domain::Event& event : item.events) {
    TransferEvent converted{.name = event.name, .enabled = event.enabled, .settings = event.settings};
    for (const domain::EventSource& source : event.sources) {
      converted.subscriptions.push_back(
          TransferEventSubscription{.group = source.group, .kind = source.type, .settings = source.settings});
    }
    converted.actions = to_transfer(event.actions);
    out.events.push_back(std::move(converted));
  }
  return out;
}

Result<TransferProfileArchive> read_profile_record(const TransferRepositories& repos, DbConnection& db,
                                                   std::int32_t profile_id) {
  KORVEL_TRY(profile, repos.profiles->find_with_settings(db, profile_id));
  if (!*profile) {
    return std::unexpected(DomainError::profile_not_found(profile_id));
  }
  TransferProfileArchive archive{.name = (*profile)->name};
  // The archive's layout and style are the profile's, less their owner.
  archive.layout = (*profile)->layout;
  if (archive.layout) {
    archive.layout->profile_id = 0;
  }
  archive.style = (*profile)->style;
  if (archive.style) {
    archive.style->profile_id = 0;
  }
  KORVEL_TRY(boards, repos.boards->list_by_profile(db, profile_id));
  // Inside the one read transaction every item read here sits on one of the boards just listed.
  KORVEL_TRY(items, repos.items->list_details_by_profile(db, profile_id));
  std::unordered_map<std::int32_t, std::size_t> board_index;
  archive.boards.reserve(boards->size());
  for (const domain::Board& board : *boards) {
    TransferBoard converted{.uuid = board.uuid, .name = board.name, .icon = board.icon, .auto_return = board.auto_return};
    if (board.page) {
      converted.page = TransferPage{.position = board.page->position};
    }
    board_index.emplace(board.id, archive.boards.size());
    archive.boards.push_back(std::move(converted));
  }
  for (const domain::Item& item : *items) {
    auto board = board_index.find(item.board_id);
    if (board != board_index.end()) {
      archive.boards[board->second].items.push_back(to_transfer(item));
    }
  }
  return archive;
}

// The archive's entries: the two documents, then one entry per referenced user file, the pictures'
// and the sounds' in one order. A picture reference that does not name one file directly inside the
// files folder is refused, and so is one whose file is missing: an archive without it could never be
// imported. A sound that is not there is left out: its action then stays as it is, as in archives
// that carry no sounds.
//
// Nor is an archive written that its import would refuse: one with a file larger than one entry
// may be, or with more entries or more bytes than one archive may hold. The refusal comes before
// anything is written, and names the file or the total.
Result<std::vector<domain::ArchiveEntryData>> archive_entries(const TransferService::Parts& parts,
                                                              const TransferProfileArchive& archive,
                                                              const fs::path& files_dir) {
  const domain::ArchiveReadLimits& limits = parts.limits;
  std::vector<domain::ArchiveEntryData> entries;
  entries.push_back({std::string(manifest_entry), write_manifest({std::string(archive_format), archive_version})});
  entries.push_back({std::string(profile_entry), write_profile(archive)});
  std::uint64_t total = 0;
  for (const domain::ArchiveEntryData& document : entries) {
    if (document.bytes.size() > limits.max_entry_bytes) {
      return std::unexpected(infrastructure(fmt::format(
          "the profile's boards and items come to {}, more than the {} that one profile archive may hold of them",
          domain::size_text(document.bytes.size()), domain::size_text(limits.max_entry_bytes))));
    }
    total += document.bytes.size();
  }
  const std::set<std::string> pictures = collect_asset_paths(archive);
  std::set<std::string> references = collect_sound_references(archive, files_dir);
  references.insert(pictures.begin(), pictures.end());
  // Past the total, the files are only measured, so that the refusal can say how far it is passed.
  bool over_total = total > limits.max_total_bytes;
  for (const std::string& reference : references) {
    const bool required = pictures.contains(reference);
    KORVEL_TRY(entry_name, asset_entry_name(reference));
    const std::string_view name = std::string_view(reference).substr(asset_reference_prefix.size());
    if (!support::files::is_plain_file_name(name)) {
      return std::unexpected(DomainError::unsupported_asset_path(reference));
    }
    const std::uint64_t room = over_total ? 0 : std::min(limits.max_entry_bytes, limits.max_total_bytes - total);
    KORVEL_TRY(file, parts.files->read_folder_file(files_dir, name, room));
    switch (file->status) {
      case domain::FolderFile::Status::outside:
        if (!required) continue;
        return std::unexpected(DomainError::unsupported_asset_path(reference));
      case domain::FolderFile::Status::missing:
        if (!required) continue;
        return std::unexpected(infrastructure("Missing asset file: " + reference));
      case domain::FolderFile::Status::too_large:
        if (file->size > limits.max_entry_bytes) {
          return std::unexpected(infrastructure(domain::file_too_large_text(name, file->size, limits.max_entry_bytes) +
                                                ": no profile archive can carry it"));
        }
        over_total = true;
        total += file->size;
        break;
      case domain::FolderFile::Status::found:
        total += file->size;
        entries.push_back({std::move(*entry_name), std::move(file->bytes)});
        break;
    }
  }
  if (over_total) {
    return std::unexpected(infrastructure(
        fmt::format("the profile's files come to {}, more than the {} that one profile archive may hold",
                    domain::size_text(total), domain::size_text(limits.max_total_bytes))));
  }
  if (entries.size() > limits.max_entries) {
    return std::unexpected(infrastructure(
        fmt::format("the profile uses {} files, more than the {} that one profile archive may hold",
                    entries.size() - 2, limits.max_entries - 2)));
  }
  return entries;
}

// Runs on a pooled connection on the blocking pool.
Result<void> export_on_connection(const TransferService::Parts& parts, DbConnection& db, std::int32_t profile_id,
                                  const fs::path& target, const fs::path& data_dir) {
  std::optional<TransferProfileArchive> archive;
  KORVEL_CHECK(parts.transactions->read_snapshot(db, [&](DbConnection& snapshot) -> Result<void> {
    KORVEL_TRY(record, read_profile_record(parts.repositories, snapshot, profile_id));
    archive = std::move(*record);
    return {};
  }));
  KORVEL_TRY(entries, archive_entries(parts, *archive, data_dir / "files"));
  if (target.has_parent_path()) {
    KORVEL_CHECK(parts.files->create_folders(target.parent_path()));
  }
  return parts.files->write_archive(target, *entries);
}

// ---- import

// A staged file and the name it gets in the files folder.
struct Placement {
  fs::path staged;
  fs::path target;
};

// What an import made in the files folder: the names it claimed and the files it placed. Unless the
// import is kept, they go again, and nothing else does: a file that someone else put there meanwhile
// keeps its name and its bytes.
class MadeFiles {
 public:
  explicit MadeFiles(const domain::ProfileArchiveFiles& files) : files_(files) {}
  MadeFiles(const MadeFiles&) = delete;
  MadeFiles& operator=(const MadeFiles&) = delete;
  ~MadeFiles() {
    if (kept_) return;
    for (const fs::path& path : paths_) files_.remove_quietly(path);
  }
  // An import of a large profile makes thousands of files: membership is a hash lookup, not a walk.
  void add(const fs::path& path) {
    if (seen_.insert(path.native()).second) paths_.push_back(path);
  }
  void keep() { kept_ = true; }

 private:
  const domain::ProfileArchiveFiles& files_;
  std::vector<fs::path> paths_;
  std::unordered_set<std::string> seen_;
  bool kept_ = false;
};

struct ImportContext {
  const TransferService::Parts& parts;
  DbConnection& db;
  const std::map<std::string, fs::path>& assets;
  fs::path files_dir;
  MadeFiles& made;
  std::vector<Placement> placements{};
  // Fresh uuids for states, actions and asset names.
  support::UuidBatch uuids{};
  // The "/files/" reference each carried sound got here, so that actions playing one sound share a copy.
  std::map<std::string, std::string> sounds{};
};

// The extension of a reference's last segment, kept only when it is 1 to 16 ASCII letters or digits.
std::optional<std::string> checked_extension(std::string_view reference) {
  const std::string_view segment = reference.substr(reference.find_last_of('/') + 1);
  const std::size_t dot = segment.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) {
    return std::nullopt;
  }
  const std::string_view extension = segment.substr(dot + 1);
  const bool plain = !extension.empty() && extension.size() <= max_extension_length &&
                     std::all_of(extension.begin(), extension.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                     });
  if (!plain) {
    return std::nullopt;
  }
  return std::string(extension);
}

Result<std::string> place_asset(ImportContext& context, const fs::path& staged, const std::string& name);

// A reference as the new profile stores it: "/files/" references get their staged file under a new
// name (`base`, else a fresh uuid, plus the checked extension); others stay as they are.
Result<std::string> import_asset(ImportContext& context, const std::string& reference,
                                 std::optional<std::string_view> base) {
  if (!is_files_reference(reference)) {
    return reference;
  }
  if (!support::files::is_plain_file_name(std::string_view(reference).substr(asset_reference_prefix.size()))) {
    return std::unexpected(DomainError::unsupported_asset_path(reference));
  }
  auto staged = context.assets.find(reference);
  if (staged == context.assets.end()) {
    return std::unexpected(infrastructure("Missing asset in archive: " + reference));
  }
  std::string name = base ? std::string(*base) : context.uuids.next();
  if (auto extension = checked_extension(reference)) {
    name += '.';
    name += *extension;
  }
  return place_asset(context, staged->second, name);
}

// The name a carried sound keeps here: its own, or the first numbered one ("bell (2).wav") that the
// files folder does not hold, claimed there at once; a fresh uuid when no such name is free.
Result<std::string> import_sound(ImportContext& context, const std::string& reference) {
  if (auto known = context.sounds.find(reference); known != context.sounds.end()) return known->second;
  const std::string own(std::string_view(reference).substr(asset_reference_prefix.size()));
  std::string stem = own;
  std::string suffix;
  if (auto extension = checked_extension(reference)) {
    suffix = "." + *extension;
    stem.resize(own.size() - suffix.size());
  }
  // Room for the longest count tried, " (10000)", within a folder's 255-byte names.
  constexpr std::size_t longest_name = 255 - 8;
  if (own.size() > longest_name) return import_asset(context, reference, std::nullopt);
  KORVEL_CHECK(context.parts.files->create_folders(context.files_dir));
  KORVEL_TRY(claimed, context.parts.files->claim_free_name(context.files_dir, stem, suffix));
  if (!*claimed) return import_asset(context, reference, std::nullopt);
  context.made.add(context.files_dir / **claimed);
  KORVEL_TRY(stored, place_asset(context, context.assets.at(reference), **claimed));
  context.sounds.emplace(reference, *stored);
  return std::move(*stored);
}

Result<std::string> place_asset(ImportContext& context, const fs::path& staged, const std::string& name) {
  fs::path target = context.files_dir / name;
  if (!support::files::is_plain_file_name(name) || target.parent_path() != context.files_dir) {
    return std::unexpected(infrastructure("Invalid asset filename"));
  }
  context.placements.push_back(Placement{staged, std::move(target)});
  return std::string(asset_reference_prefix) + name;
}

Result<std::optional<std::string>> import_optional_asset(ImportContext& context,
                                                         const std::optional<std::string>& reference) {
  if (!reference) {
    return std::optional<std::string>();
  }
  KORVEL_TRY(stored, import_asset(context, *reference, std::nullopt));
  return std::optional<std::string>(std::move(*stored));
}

// The reference under which an archive carries the sound that a play-sound action names: its own
// "/files/" reference, or the name of its file in the exporting computer's files folder.
std::optional<std::string> carried_sound_reference(const std::string& path) {
  if (is_files_reference(path)) {
    return path;
  }
  const fs::path given(path);
  if (!given.is_absolute() || given.parent_path().filename() != "files") {
    return std::nullopt;
  }
  return std::string(asset_reference_prefix) + given.filename().string();
}

// The settings an imported action is stored with: a play-sound action whose sound the archive carries
// plays its copy in this computer's files folder, by the copy's full path; every other action keeps
// its settings unchanged (archives of older versions carry no sounds).
Result<std::optional<std::string>> imported_settings(ImportContext& context, const TransferAction& action) {
  std::optional<PlayedSound> sound = played_sound(action);
  if (!sound) {
    return action.settings;
  }
  std::optional<std::string> reference = carried_sound_reference(sound->path());
  if (!reference || !support::files::is_plain_file_name(std::string_view(*reference).substr(asset_reference_prefix.size())) ||
      !context.assets.contains(*reference)) {
    return action.settings;
  }
  KORVEL_TRY(stored, import_sound(context, *reference));
  const fs::path copy = context.files_dir / stored->substr(asset_reference_prefix.size());
  sound->settings.object()[sound->path_member].value = support::json::Value(copy.string());
  return std::optional<std::string>(
      support::json::to_text(sound->settings, {.member_order = support::json::MemberOrder::document}));
}

Result<void> import_action_tree(ImportContext& context, std::int32_t list_id,
                                const std::vector<TransferAction>& actions) {
  const TransferRepositories& repos = context.parts.repositories;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const TransferAction& action = actions[i];
    KORVEL_TRY(settings, imported_settings(context, action));
    KORVEL_TRY(stored, repos.actions->insert(context.db, domain::NewAction{.uuid = context.uuids.next(),
                                                                           .action_list_id = list_id,
                                                                           .kind = action.type,
                                                                           .group = action.group,
                                                                           .position = static_cast<std::int32_t>(i),
                                                                           .settings = std::move(*settings),
                                                                           .enabled = action.enabled}));
    for (const auto& [role, children] : action.children) {
      KORVEL_TRY(list, repos.action_lists->insert(context.db));
      KORVEL_CHECK(repos.child_lists->insert(context.db, stored->id, list->id, role));
      KORVEL_CHECK(import_action_tree(context, list->id, children));
    }
  }
  return {};
}

Result<void> import_state(ImportContext& context, std::int32_t item_id, const TransferState& state,
                          std::optional<domain::StateSnapshot>& first) {
  const TransferRepositories& repos = context.parts.repositories;
  const std::string uuid = context.uuids.next();
  KORVEL_TRY(stored, repos.states->insert(context.db, item_id, uuid, state.name));
  domain::State written = *stored;
  if (state.title) {
    KORVEL_TRY(title, repos.titles->upsert(context.db, stored->id,
                                           domain::TitleState{.value = state.title->value,
                                                              .align = state.title->align,
                                                              .font = state.title->font,
                                                              .color = state.title->color,
                                                              .size = state.title->size}));
    written.title = std::move(*title);
  }
  if (state.icon) {
    KORVEL_TRY(path, import_asset(context, state.icon->path, uuid));
    std::optional<domain::IconColorMode> mode;
    if (state.icon->mode) {
      if (auto parsed = domain::icon_color_mode_from_str(*state.icon->mode)) {
        mode = *parsed;
      }
    }
    KORVEL_TRY(icon, repos.icons->upsert(context.db, stored->id,
                                         domain::IconState{.path = std::move(*path),
                                                           .version = 1,
                                                           .color = state.icon->color,
                                                           .scale = state.icon->scale,
                                                           .mode = mode}));
    written.icon = std::move(*icon);
  }
  if (state.color) {
    KORVEL_TRY(color, repos.colors->upsert(context.db, stored->id, state.color->value));
    written.color = std::move(*color);
  }
  if (!first) {
    first = domain::StateSnapshot::from_state(std::move(written));
  }
  return {};
}

Result<std::int32_t> import_item(ImportContext& context, std::int32_t board_id, const TransferItem& item) {
  const TransferRepositories& repos = context.parts.repositories;
  KORVEL_TRY(stored, repos.items->insert(context.db, domain::NewItem{.board_id = board_id, .row = item.row, .col = item.col}));
  std::optional<domain::StateSnapshot> first;
  for (const TransferState& state : item.states) {
    KORVEL_CHECK(import_state(context, stored->id, state, first));
  }
  for (const TransferTrigger& trigger : item.triggers) {
    KORVEL_TRY(list, repos.action_lists->insert(context.db));
    auto kind = domain::trigger_type_from_str(trigger.type);
    if (!kind) {
      return std::unexpected(DomainError::invalid_item_state(kind.error()));
    }
    KORVEL_CHECK(repos.triggers->insert(context.db, stored->id, list->id, *kind));
    KORVEL_CHECK(import_action_tree(context, list->id, trigger.actions));
  }
  for (const TransferEvent& event : item.events) {
    KORVEL_TRY(list, repos.action_lists->insert(context.db));
    KORVEL_TRY(written, repos.events->insert(context.db, domain::NewEvent{.action_list_id = list->id,
                                                                           .item_id = stored->id,
                                                                           .name = event.name,
                                                                           .enabled = event.enabled,
                                                                           .settings = event.settings}));
    for (const TransferEventSubscription& subscription : event.subscriptions) {
      KORVEL_CHECK(repos.event_sources->insert(context.db, domain::NewEventSource{.event_id = written->id,
                                                                                   .group = subscription.group,
                                                                                   .kind = subscription.kind,
                                                                                   .settings = subscription.settings}));
    }
    KORVEL_CHECK(import_action_tree(context, list->id, event.actions));
  }
  if (first) {
    KORVEL_CHECK(repos.items->set_state(context.db, stored->id, std::move(first)));
  }
  return stored->id;
}

// The page position each board of the archive gets. With no page in the archive the first board is
// page 0; pages keep their positions; of more pages than the pager holds, the first ones in pager
// order (position, then archive order) stay pages and the others become plain boards.
std::vector<std::optional<std::int32_t>> page_positions(const std::vector<TransferBoard>& boards) {
  std::vector<std::optional<std::int32_t>> positions(boards.size());
  std::vector<std::size_t> pages;
  for (std::size_t i = 0; i < boards.size(); ++i) {
    if (boards[i].page) {
      pages.push_back(i);
    }
  }
  if (pages.empty()) {
    if (!boards.empty()) {
      positions[0] = 0;
    }
    return positions;
  }
  std::stable_sort(pages.begin(), pages.end(),
                   [&](std::size_t a, std::size_t b) { return boards[a].page->position < boards[b].page->position; });
  pages.resize(std::min<std::size_t>(pages.size(), domain::pager_capacity));
  for (std::size_t i : pages) {
    positions[i] = boards[i].page->position;
  }
  return positions;
}

void collect_routine_reference(const TransferAction& action, std::set<std::string>& out) {
  if (action.group == "system" && action.type == "call-routine" && action.settings) {
    auto parsed = support::json::parse(*action.settings);
    if (parsed && parsed->is_object()) {
      const support::json::Value* uuid = nullptr;
      std::size_t count = 0;
      for (const auto& member : parsed->object()) {
        if (member.key == "routineUuid") {
          uuid = &member.value;
          ++count;
        }
      }
      if (count == 1 && uuid->is_string()) {
        out.insert(uuid->string());
      }
    }
  }
}

// The variables an action's settings use: the one a set-variable action sets, every value source of
// the "variables" group (in a value to set, a condition, a routine's arguments) and every
// "{{variables.<uuid>}}" placeholder of a text (a plugin action's arguments).
void collect_variable_references(const support::json::Value& value, std::set<std::string>& out) {
  constexpr std::string_view placeholder_prefix = "variables.";
  if (value.is_string()) {
    for (const auto& placeholder : action_service::interpreter::find_placeholders(value.string())) {
      if (placeholder.name.starts_with(placeholder_prefix) && placeholder.name.size() > placeholder_prefix.size()) {
        out.insert(placeholder.name.substr(placeholder_prefix.size()));
      }
    }
  } else if (value.is_array()) {
    for (const support::json::Value& element : value.array()) collect_variable_references(element, out);
  } else if (value.is_object()) {
    const support::json::Value* group = nullptr;
    const support::json::Value* key = nullptr;
    for (const auto& member : value.object()) {
      if (member.key == "group") group = &member.value;
      if (member.key == "key") key = &member.value;
      collect_variable_references(member.value, out);
    }
    if (group != nullptr && key != nullptr && group->is_string() && group->string() == "variables" && key->is_string() &&
        !key->string().empty()) {
      out.insert(key->string());
    }
  }
}

void collect_variable_references(const TransferAction& action, std::set<std::string>& out) {
  if (!action.settings) return;
  auto parsed = support::json::parse(*action.settings);
  if (!parsed) return;
  if (action.group == "system" && action.type == "set-variable" && parsed->is_object()) {
    for (const auto& member : parsed->object()) {
      if ((member.key == "variableUuid" || member.key == "uuid") && member.value.is_string() &&
          !member.value.string().empty()) {
        out.insert(member.value.string());
      }
    }
  }
  collect_variable_references(*parsed, out);
}

// The variables that the archive's actions use and this computer lacks, and the items whose actions
// use one of them (`item_ids` are the imported items, in archive order).
Result<void> find_missing_variables(ImportContext& context, const std::vector<TransferBoard>& boards,
                                    const std::vector<std::int32_t>& item_ids, domain::ImportedProfile& imported) {
  std::vector<std::set<std::string>> used;
  std::set<std::string> named;
  for (const TransferBoard& board : boards) {
    for (const TransferItem& item : board.items) {
      std::set<std::string>& uses = used.emplace_back();
      const auto visit = [&uses](const TransferAction& action) { collect_variable_references(action, uses); };
      for (const TransferTrigger& trigger : item.triggers) visit_actions(trigger.actions, visit);
      for (const TransferEvent& event : item.events) visit_actions(event.actions, visit);
      named.insert(uses.begin(), uses.end());
    }
  }
  std::set<std::string> missing;
  for (const std::string& uuid : named) {
    KORVEL_TRY(found, context.parts.repositories.variables->find_by_uuid(context.db, uuid));
    if (!*found) missing.insert(uuid);
  }
  imported.missing_variable_uuids.assign(missing.begin(), missing.end());
  std::size_t index = 0;
  for (const TransferBoard& board : boards) {
    for (const TransferItem& item : board.items) {
      const std::set<std::string>& uses = used[index];
      const std::int32_t item_id = item_ids[index++];
      if (std::ranges::none_of(uses, [&missing](const std::string& uuid) { return missing.contains(uuid); })) continue;
      domain::ImportedItemPlace place{.item_id = item_id, .board_name = board.name, .row = item.row, .col = item.col};
      for (const TransferState& state : item.states) {
        if (state.title && state.title->value && !support::text::trim(*state.title->value).empty()) {
          place.title = state.title->value;
          break;
        }
      }
      imported.items_missing_variables.push_back(std::move(place));
    }
  }
  return {};
}

Result<std::vector<std::string>> find_missing_routines(ImportContext& context,
                                                       const std::vector<TransferBoard>& boards) {
  std::set<std::string> named;
  visit_actions(boards, [&](const TransferAction& action) { collect_routine_reference(action, named); });
  std::vector<std::string> missing;
  for (const std::string& uuid : named) {
    KORVEL_TRY(found, context.parts.repositories.routines->find_by_uuid(context.db, uuid));
    if (!*found) {
      missing.push_back(uuid);
    }
  }
  return missing;
}

// Moves the staged files to their new names; a staged file named by several references is copied
// for all but its last. Every file written is one the import made, so that a failed commit takes it
// away again.
Result<void> place_files(ImportContext& context) {
  if (context.placements.empty()) {
    return {};
  }
  KORVEL_CHECK(context.parts.files->create_folders(context.files_dir));
  std::map<fs::path, std::size_t> uses;
  for (const Placement& placement : context.placements) {
    ++uses[placement.staged];
  }
  for (const Placement& placement : context.placements) {
    const bool last = --uses[placement.staged] == 0;
    auto placed = last ? context.parts.files->move_file(placement.staged, placement.target)
                       : context.parts.files->copy_file(placement.staged, placement.target);
    if (!placed) {
      return placed;
    }
    context.made.add(placement.target);
  }
  return {};
}

Result<domain::ImportedProfile> write_imported_profile(ImportContext& context, const TransferProfileArchive& archive) {
  const TransferRepositories& repos = context.parts.repositories;
  // The archive's name exactly: a profile of that name may exist already, and the window tells the
  // two apart where it shows them.
  KORVEL_TRY(profile, repos.profiles->insert(context.db, archive.name));
  // The archive's layout and style become the new profile's, and their pictures its files.
  if (archive.layout) {
    domain::Layout layout = *archive.layout;
    layout.profile_id = profile->id;
    KORVEL_CHECK(repos.profiles->upsert_layout(context.db, profile->id, layout));
  }
  if (archive.style) {
    domain::Style style = *archive.style;
    style.profile_id = profile->id;
    KORVEL_TRY(item_background, import_optional_asset(context, style.item_background_image));
    KORVEL_TRY(background, import_optional_asset(context, style.background_image));
    style.item_background_image = std::move(*item_background);
    style.background_image = std::move(*background);
    KORVEL_CHECK(repos.profiles->upsert_style(context.db, profile->id, style));
  }
  const auto positions = page_positions(archive.boards);
  std::vector<std::pair<std::int32_t, std::optional<std::int32_t>>> written_boards;
  std::vector<std::int32_t> item_ids;
  for (std::size_t i = 0; i < archive.boards.size(); ++i) {
    const TransferBoard& board = archive.boards[i];
    KORVEL_TRY(icon, import_optional_asset(context, board.icon));
    KORVEL_TRY(stored, repos.boards->insert(context.db, domain::NewBoard{.profile_id = profile->id,
                                                                         .uuid = board.uuid,
                                                                         .name = board.name,
                                                                         .icon = std::move(*icon),
                                                                         .auto_return = positions[i] ? false : board.auto_return,
                                                                         .page_position = positions[i]}));
    for (const TransferItem& item : board.items) {
      KORVEL_TRY(item_id, import_item(context, stored->id, item));
      item_ids.push_back(*item_id);
    }
    written_boards.emplace_back(stored->id, positions[i]);
  }
  domain::ImportedProfile imported{.profile_id = profile->id};
  auto home = domain::first_page(written_boards, [](const auto& board) { return board.second; });
  if (home != written_boards.end()) {
    imported.home_board_id = home->first;
  }
  KORVEL_TRY(missing, find_missing_routines(context, archive.boards));
  imported.missing_routine_uuids = std::move(*missing);
  KORVEL_CHECK(find_missing_variables(context, archive.boards, item_ids, imported));
  KORVEL_CHECK(place_files(context));
  return imported;
}

Result<void> check_board_uuids(const TransferProfileArchive& archive) {
  std::set<std::string_view> seen;
  for (const TransferBoard& board : archive.boards) {
    if (!seen.insert(board.uuid).second) {
      return std::unexpected(infrastructure("Duplicate board uuid in archive: " + board.uuid));
    }
  }
  return {};
}

// A page is placed after the largest position in use: a page at the largest position there is would
// leave a profile where no page can ever be added or pinned.
Result<void> check_page_positions(const TransferProfileArchive& archive) {
  for (const TransferBoard& board : archive.boards) {
    if (board.page && board.page->position == std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected(infrastructure(fmt::format(
          "Page position {} in archive leaves no room for another page", board.page->position)));
    }
  }
  return {};
}

// The reader's own text answers the command; the log names the archive and the document in it
// that the text's line and column are of.
DomainError unreadable_document(const fs::path& archive, std::string_view entry, std::string error) {
  KLOG(warn, "application::services::transfer_service", "A document of a profile archive cannot be read",
       {{"archive", archive.string()}, {"entry", entry}, {"error", error}});
  return infrastructure(std::move(error));
}

bool is_asset_entry(std::string_view name) {
  return name.size() > asset_entry_prefix.size() && name.starts_with(asset_entry_prefix) && !name.ends_with('/');
}

Result<domain::ImportedProfile> import_staged(const TransferService::Parts& parts, const fs::path& path,
                                              const fs::path& data_dir, const fs::path& staging) {
  KORVEL_TRY(archive, parts.files->open_archive(path, parts.limits));
  KORVEL_TRY(manifest_text, (*archive)->read_entry(manifest_entry));
  auto manifest = read_manifest(*manifest_text);
  if (!manifest) {
    return std::unexpected(unreadable_document(path, manifest_entry, std::move(manifest.error())));
  }
  if (manifest->format != archive_format || manifest->version != archive_version) {
    return std::unexpected(DomainError::unsupported_archive_format());
  }
  KORVEL_TRY(profile_text, (*archive)->read_entry(profile_entry));
  auto profile = read_profile(*profile_text);
  if (!profile) {
    return std::unexpected(unreadable_document(path, profile_entry, std::move(profile.error())));
  }
  KORVEL_CHECK(check_board_uuids(*profile));
  KORVEL_CHECK(check_page_positions(*profile));

  KORVEL_TRY(names, (*archive)->entry_names());
  std::map<std::string, fs::path> assets;
  std::size_t staged = 0;
  for (const std::string& name : *names) {
    if (!is_asset_entry(name)) {
      continue;
    }
    fs::path target = staging / std::to_string(staged++);
    KORVEL_CHECK((*archive)->extract_entry(name, target));
    assets[std::string(asset_reference_prefix) + name.substr(asset_entry_prefix.size())] = std::move(target);
  }

  MadeFiles made(*parts.files);
  auto imported = parts.transactions->import_profile([&](DbConnection& db) {
    ImportContext context{parts, db, assets, data_dir / "files", made};
    return write_imported_profile(context, *profile);
  });
  if (imported) made.keep();
  return imported;
}

Result<domain::ImportedProfile> import_now(const TransferService::Parts& parts, const fs::path& path,
                                           const fs::path& data_dir) {
  const fs::path staging = data_dir / import_staging_folder;
  KORVEL_CHECK(parts.files->fresh_folder(staging));
  auto imported = import_staged(parts, path, data_dir, staging);
  parts.files->remove_quietly(staging);
  return imported;
}

}  // namespace

domain::ArchiveReadLimits profile_import_limits() {
  return domain::ArchiveReadLimits{.max_entries = domain::max_archive_entries,
                                   .max_total_bytes = domain::max_archive_bytes,
                                   .max_entry_bytes = domain::max_kept_file_bytes};
}

TransferService::TransferService(TransferRepositories repositories, std::shared_ptr<domain::ReadConnections> reads,
                                 std::shared_ptr<const domain::TransferTransactions> transactions,
                                 std::shared_ptr<const domain::ProfileArchiveFiles> files,
                                 std::shared_ptr<domain::UsagePort> usage, boost::asio::any_io_executor blocking,
                                 domain::ArchiveReadLimits limits)
    : parts_(std::make_shared<const Parts>(Parts{std::move(repositories), std::move(reads), std::move(transactions),
                                                 std::move(files), std::move(usage), std::move(blocking), limits})) {}

boost::asio::awaitable<Result<void>> TransferService::export_profile(std::int32_t profile_id, std::string path,
                                                                     std::filesystem::path data_dir) {
  std::function<Result<void>(DbConnection&)> job = [parts = parts_, profile_id, target = fs::path(path),
                                                    data_dir](DbConnection& db) {
    return export_on_connection(*parts, db, profile_id, target, data_dir);
  };
  auto exported = co_await parts_->reads->run(std::move(job));
  if (exported && parts_->usage) {
    parts_->usage->record(domain::UsageEvent{.kind = domain::UsageEventKind::ProfileExported});
  }
  co_return exported;
}

boost::asio::awaitable<Result<domain::ImportedProfile>> TransferService::import_profile(std::string path,
                                                                                      std::filesystem::path data_dir) {
  auto work = [parts = parts_, target = fs::path(path), data_dir = std::move(data_dir)] {
    return import_now(*parts, target, data_dir);
  };
  auto imported = co_await domain::run_blocking_result(parts_->blocking, std::move(work));
  if (imported && parts_->usage) {
    parts_->usage->record(domain::UsageEvent{.kind = domain::UsageEventKind::ProfileImported});
  }
  co_return imported;
}

std::set<std::string> collect_asset_paths(const TransferProfileArchive& archive) {
  std::set<std::string> references;
  auto add = [&](const std::optional<std::string>& reference) {
    if (reference && is_files_reference(*reference)) {
      references.insert(*reference);
    }
  };
  if (archive.style) {
    add(archive.style->item_background_image);
    add(archive.style->background_image);
  }
  for (const TransferBoard& board : archive.boards) {
    add(board.icon);
    for (const TransferItem& item : board.items) {
      for (const TransferState& state : item.states) {
        if (state.icon) {
          add(state.icon->path);
        }
      }
    }
  }
  return references;
}

domain::Result<std::string> asset_entry_name(std::string_view reference) {
  if (!is_files_reference(reference)) {
    return std::unexpected(DomainError::unsupported_asset_path(std::string(reference)));
  }
  return std::string(asset_entry_prefix) + std::string(reference.substr(asset_reference_prefix.size()));
}

}  // namespace korvel::application::services
