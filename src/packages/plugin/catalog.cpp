/*
 * Turns two plugin folders and a set of development links into one catalog held in memory. A
 * rebuild scans both roots, filters the results by id, origin and API version, adds the links
 * whose built folder passes its checks, publishes entries, errors and link views, and then renews
 * the links in the mount folder. link and unlink change the link map, save it, undo the change if
 * saving fails, and otherwise rebuild. One mutex puts the changes in line, while three shared
 * mutexes guard the link map, the entries with their errors, and the views, so queries do not wait
 * for the disk scan.
 */
#include "packages/plugin/catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "packages/manifest/manifest_reader.hpp"
#include "packages/mount.hpp"
#include "support/files.hpp"
#include "support/log/log.hpp"
#include "support/text/unicode.hpp"

namespace korvel::packages::plugin {

namespace fs = std::filesystem;
using domain::CatalogPlugin;
using domain::DevelopmentLinkState;
using domain::DevelopmentLinkView;
using domain::DomainError;
using domain::PackageOrigin;
using domain::PluginLoadError;
using domain::PluginLoadErrorCode;
using domain::RawManifest;

namespace {

constexpr std::string_view plugin_catalog_log = "packages::plugin::catalog";

// The names of the directories directly in `folder`, in byte order; nothing when it cannot be listed.
std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return out;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::error_code type_error;
    // is_directory follows links, so a link to a directory counts as a subfolder; an entry whose
    // type cannot be read is left out.
    if (it->is_directory(type_error)) out.push_back(it->path().filename());
  }
  // Directory iteration has no specified order. Sorting makes the same folder win a duplicate id
  // on each run.
  std::ranges::sort(out, [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

// Lets an error text tell a missing number from a wrong one: 3 becomes "Some(3)", an empty value
// "None".
std::string optional_number(const std::optional<std::uint32_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// Starts a view as Broken, so a link counts as usable only once a caller says so:
// build_plugin_catalog raises it to Active, unlink sets it to Inactive.
DevelopmentLinkView view_of(const domain::PluginDevelopmentLinkRecord& record) {
  DevelopmentLinkView view;
  view.kind = domain::PackageType::Plugin;
  view.package_id = record.package_id;
  view.source_path = record.source_path;
  view.built_path = record.built_path;
  view.state = DevelopmentLinkState::Broken;
  return view;
}

}  // namespace

// Plugins and parse failures share one list, so the errors drawn from it later keep folder order
// too.
std::vector<ScanResult> scan_plugin_root(const fs::path& root, PackageOrigin origin) {
  std::vector<ScanResult> out;
  for (const fs::path& name : subfolders(root)) {
    const std::string folder = lossy_name(name);
    const fs::path manifest_path = root / name / "manifest.json";
    std::error_code error;
    if (!fs::is_regular_file(manifest_path, error)) continue;
    auto text = support::files::read_whole_file(manifest_path, support::files::max_document_bytes);
    if (!text || !support::text::is_valid_utf8(*text)) continue;
    auto manifest = manifest::parse_plugin_manifest(*text);
    if (manifest) {
      out.emplace_back(ScannedPlugin{folder, std::move(*manifest), origin});
      continue;
    }
    PluginLoadError failure;
    // Well-formed JSON that does not fit the records can still name its package; otherwise the
    // folder name stands in.
    failure.package = manifest::declared_name(*text).value_or(folder);
    // All Data failures share this code and prefix, ill-typed and repeated keys included; the
    // reader's message after the colon gives the actual cause.
    if (manifest.error().failure == manifest::ManifestFailure::Data) {
      failure.code = PluginLoadErrorCode::MissingField;
      failure.message = "Manifest is missing a required field: " + manifest.error().message;
    } else {
      failure.code = PluginLoadErrorCode::InvalidJson;
      failure.message = "Manifest contains invalid JSON: " + manifest.error().message;
    }
    out.emplace_back(std::move(failure));
  }
  return out;
}

// An asset that is absent, missing on disk or outside the folder gives no URL and no error, so a
// scanned plugin still loads without, say, its icon. Folder text "clock" and asset "img/a.svg"
// give "clock/img/a.svg".
std::optional<std::string> asset_url(const fs::path& plugin_folder, std::string_view folder_text,
                                     const std::optional<std::string>& asset) {
  if (!asset || !file_inside(plugin_folder, *asset)) return std::nullopt;
  return fmt::format("{}/{}", folder_text, *asset);
}

// plugin_folder is where assets are looked up on disk, while folder_text is what the URLs and the
// entry carry. The two differ for a link, where the first is the built path and the second the
// package id. The manifest is taken by value and its fields are moved out.
CatalogPlugin convert_manifest(const fs::path& plugin_folder, std::string folder_text, RawManifest manifest,
                               PackageOrigin origin) {
  CatalogPlugin entry;
  entry.name = std::move(manifest.name);
  entry.title = std::move(manifest.title);
  entry.version = std::move(manifest.version);
  entry.description = std::move(manifest.description);
  entry.main = std::move(manifest.main);
  entry.icon = asset_url(plugin_folder, folder_text, manifest.icon);
  entry.editor = asset_url(plugin_folder, folder_text, manifest.editor);
  // The 0 is a fallback for other callers: build_plugin_catalog refuses a manifest without
  // apiVersion before it gets here.
  entry.api_version = manifest.api_version.value_or(0);
  entry.navigation = manifest.editor_placement == "navigation";
  entry.origin = origin;
  entry.actions.reserve(manifest.actions.size());
  for (auto& action : manifest.actions) {
    // Only the exact context "item" clears standalone; any other value leaves it true. Sources
    // follow the same rule.
    entry.actions.push_back({.name = std::move(action.name),
                             .type = std::move(action.type),
                             .produces = std::move(action.produces),
                             .editor = asset_url(plugin_folder, folder_text, action.editor),
                             .icon = asset_url(plugin_folder, folder_text, action.icon),
                             .standalone = action.context != "item"});
  }
  entry.sources.reserve(manifest.sources.size());
  for (auto& source : manifest.sources) {
    entry.sources.push_back({.key = std::move(source.key),
                             .name = std::move(source.name),
                             .type = std::move(source.type),
                             .params = std::move(source.params),
                             .operand = std::move(source.operand),
                             .standalone = source.context != "item",
                             .query = source.resolve == "query"});
  }
  entry.events.reserve(manifest.events.size());
  for (auto& event : manifest.events) {
    entry.events.push_back({std::move(event.type), std::move(event.name), std::move(event.fields)});
  }
  // Moved last, because the asset_url calls above still read it.
  entry.folder = std::move(folder_text);
  return entry;
}

// Stricter than the scan: the first unsound asset fails the whole folder instead of just losing
// its URL. Both link and each rebuild run it, since a built folder can change on disk after it was
// linked.
std::expected<RawManifest, std::string> check_built_assets(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::unexpected("Built Plugin Folder does not exist: " + folder.string());
  const fs::path manifest_path = folder / "manifest.json";
  auto text = support::files::read_whole_file(manifest_path, support::files::max_document_bytes);
  if (!text) return std::unexpected(fmt::format("cannot read {}: {}", manifest_path.string(), text.error().message()));
  if (!support::text::is_valid_utf8(*text)) {
    return std::unexpected(fmt::format("cannot read {}: stream did not contain valid UTF-8", manifest_path.string()));
  }
  auto manifest = manifest::parse_plugin_manifest(*text);
  if (!manifest) return std::unexpected("invalid manifest.json: " + manifest.error().message);
  // An empty optional compares unequal to any number, so a missing apiVersion fails here as well
  // and is printed as "None".
  if (manifest->api_version != domain::supported_plugin_api_version) {
    return std::unexpected(fmt::format("manifest apiVersion must be {}, got {}", domain::supported_plugin_api_version,
                                       optional_number(manifest->api_version)));
  }
  // These pointers refer to strings inside the manifest, which must not be changed or moved until
  // the checks below are done.
  std::vector<const std::string*> assets;
  for (const auto* asset : {&manifest->main, &manifest->icon, &manifest->editor}) {
    if (*asset) assets.push_back(&**asset);
  }
  for (const auto& action : manifest->actions) {
    if (action.icon) assets.push_back(&*action.icon);
    if (action.editor) assets.push_back(&*action.editor);
  }
  for (const std::string* asset : assets) {
    // The text is judged before the disk is asked, so "../x.js" is reported as escaping whether or
    // not such a file exists.
    if (!is_plain_relative(*asset)) return std::unexpected("manifest asset path escapes the Built Plugin Folder: " + *asset);
    if (!fs::is_regular_file(folder / fs::path(*asset), error)) {
      return std::unexpected("manifest asset does not exist: " + *asset);
    }
    // Plain as written, yet a link inside the folder may still lead out of it.
    if (!file_inside(folder, *asset)) return std::unexpected("manifest asset path escapes the Built Plugin Folder: " + *asset);
  }
  return std::move(*manifest);
}

// Uses only its arguments and the disk, no catalog state, so it can run without the catalog's
// locks. Built-in results come first in the scanned list and therefore win a duplicate id against
// installed ones; links are handled after both.
CatalogBuild build_plugin_catalog(const fs::path& builtin_root, const fs::path& user_root, const LinkMap& links) {
  std::vector<ScanResult> scanned = scan_plugin_root(builtin_root, PackageOrigin::BuiltIn);
  // Marks the border in the joined list: with 2 built-in and 3 installed results, indexes 0 and 1
  // are built-in.
  const std::size_t builtin_count = scanned.size();
  for (auto& result : scan_plugin_root(user_root, PackageOrigin::Installed)) scanned.push_back(std::move(result));

  std::set<std::string, std::less<>> installed_ids;
  // A link must not stand in for a built-in plugin: the reserved id and every built-in plugin's id.
  std::set<std::string, std::less<>> builtin_ids{std::string(reserved_plugin_id)};
  // Ids are collected before any filtering. A built-in plugin refused later for its apiVersion
  // still blocks a link of that id, and an installed plugin hidden by a link still counts as
  // installed.
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    if (const auto* plugin = std::get_if<ScannedPlugin>(&scanned[i])) {
      (i < builtin_count ? builtin_ids : installed_ids).insert(plugin->manifest.name);
    }
  }

  CatalogBuild build;
  // Maps each id to the folder that took it first, which the duplicate message names.
  std::map<std::string, std::string, std::less<>> claimed;
  for (auto& result : scanned) {
    if (auto* failure = std::get_if<PluginLoadError>(&result)) {
      build.errors.push_back(std::move(*failure));
      continue;
    }
    auto& plugin = std::get<ScannedPlugin>(result);
    // A reference into the manifest, so it must not be read once the manifest has been moved into
    // the entry at the end of the loop.
    const std::string& id = plugin.manifest.name;
    if (!domain::is_valid_package_id(id)) {
      build.errors.push_back({plugin.folder, fmt::format("Plugin '{}': {}", id, domain::invalid_package_id_text),
                              PluginLoadErrorCode::MissingField});
      continue;
    }
    if (plugin.origin == PackageOrigin::Installed) {
      // A link replaces the installed plugin without an error, even if the link proves broken
      // below; then neither gives an entry. Built-in plugins do not reach this test.
      if (links.contains(id)) continue;
      if (id == reserved_plugin_id) {
        build.errors.push_back(
            {id, fmt::format("User plugin '{}' shadows a built-in plugin id", id), PluginLoadErrorCode::BuiltinIdShadowed});
        continue;
      }
    }
    if (const auto first = claimed.find(id); first != claimed.end()) {
      build.errors.push_back({plugin.folder, fmt::format("Duplicate plugin id '{}': conflicts with '{}'", id, first->second),
                              PluginLoadErrorCode::DuplicateId});
      continue;
    }
    // The id is claimed before the version checks, so a plugin refused for its apiVersion still
    // makes later folders with the same id duplicates.
    claimed.emplace(id, plugin.folder);
    if (!plugin.manifest.api_version) {
      build.errors.push_back({id, fmt::format("Plugin '{}' is missing required field 'apiVersion'", id),
                              PluginLoadErrorCode::MissingField});
      continue;
    }
    if (*plugin.manifest.api_version != domain::supported_plugin_api_version) {
      build.errors.push_back({id,
                              fmt::format("Plugin '{}' declares unsupported apiVersion {}; only version {} is supported", id,
                                          *plugin.manifest.api_version, domain::supported_plugin_api_version),
                              PluginLoadErrorCode::UnsupportedApiVersion});
      continue;
    }
    const fs::path root = plugin.origin == PackageOrigin::BuiltIn ? builtin_root : user_root;
    // Joined in a step of its own because the call below moves plugin.folder away.
    fs::path folder = root / plugin.folder;
    build.entries.push_back(convert_manifest(folder, std::move(plugin.folder), std::move(plugin.manifest), plugin.origin));
  }

  // Each link gives one view, plus either an entry when it is sound or an error when it is not.
  for (const auto& [id, record] : links) {
    DevelopmentLinkView view = view_of(record);
    view.installed = installed_ids.contains(id);
    auto manifest = check_built_assets(fs::path(record.built_path));
    if (!manifest) {
      view.error = std::move(manifest.error());
    } else if (manifest->name != id) {
      view.error = fmt::format("built manifest name '{}' does not match linked package id '{}'", manifest->name, id);
    } else if (builtin_ids.contains(id)) {
      view.error = fmt::format("Development Link '{}' cannot shadow a built-in Plugin", id);
    } else {
      // The id serves as folder text because the link is mounted under that name. The assets are
      // checked in the built path itself, so the mount need not exist yet.
      build.entries.push_back(convert_manifest(fs::path(record.built_path), id, std::move(*manifest), PackageOrigin::Linked));
      view.state = DevelopmentLinkState::Active;
      // Set only for an active link: a broken one may have an installed counterpart, but is not
      // reported as shadowing it.
      view.shadowing = view.installed;
    }
    if (view.error) {
      build.errors.push_back({id, "Development Link is broken: " + *view.error, PluginLoadErrorCode::DevelopmentLinkBroken});
    }
    build.views.push_back(std::move(view));
  }
  // The map already iterates by key, and create and link keep key and record id equal; the sort
  // holds the order for a map whose keys differ from its records' ids.
  std::ranges::stable_sort(build.views, {}, &DevelopmentLinkView::package_id);
  return build;
}

// entries_ starts as an empty list, not a null pointer, so plugins can dereference it even before
// the first refresh.
PluginCatalog::PluginCatalog(fs::path builtin_root, fs::path user_root, fs::path mount_folder,
                             std::shared_ptr<domain::PluginLinkStore> link_store)
    : builtin_root_(std::move(builtin_root)),
      user_root_(std::move(user_root)),
      mount_folder_(std::move(mount_folder)),
      link_store_(std::move(link_store)),
      entries_(std::make_shared<const std::vector<CatalogPlugin>>()) {}

// Fills links_ without its lock, since no other thread can know the new object yet. If the store
// holds the same id twice, the later record wins.
std::shared_ptr<PluginCatalog> PluginCatalog::create(fs::path builtin_root, fs::path user_root, fs::path mount_folder,
                                                     std::shared_ptr<domain::PluginLinkStore> link_store) {
  auto catalog = std::make_shared<PluginCatalog>(std::move(builtin_root), std::move(user_root), std::move(mount_folder),
                                                 std::move(link_store));
  for (auto& record : catalog->link_store_->load()) {
    if (!domain::is_valid_package_id(record.package_id)) {
      KLOG(warn, plugin_catalog_log, "Stored Development Link with an invalid package id dropped", {{"plugin", record.package_id}});
      // Dropped from memory only; create writes nothing back to the store.
      continue;
    }
    // The key is copied out first because the record it comes from is moved in the next call.
    std::string id = record.package_id;
    catalog->links_.insert_or_assign(std::move(id), std::move(record));
  }
  catalog->refresh();
  return catalog;
}

domain::Result<std::vector<CatalogPlugin>> PluginCatalog::plugins() const {
  std::shared_lock hold(state_lock_);
  return *entries_;
}

// Shares the list instead of copying it as plugins does. A holder keeps its own version alive
// after a refresh has replaced entries_.
domain::Result<std::shared_ptr<const std::vector<CatalogPlugin>>> PluginCatalog::snapshot() const {
  std::shared_lock hold(state_lock_);
  return entries_;
}

std::vector<PluginLoadError> PluginCatalog::load_errors() const {
  std::shared_lock hold(state_lock_);
  return errors_;
}

domain::Result<std::vector<DevelopmentLinkView>> PluginCatalog::development_links() const {
  std::shared_lock hold(views_lock_);
  return views_;
}

// Must not be called with changes_ already held, as std::mutex is not recursive; link and unlink
// call refresh_locked instead.
void PluginCatalog::refresh() {
  std::lock_guard serial(changes_);
  refresh_locked();
}

// The caller must hold changes_, except that the lock on each part is taken here, just long enough
// to copy or swap. The build works on a copy of the links, so readers go on getting the previous
// catalog during the scan.
void PluginCatalog::refresh_locked() {
  LinkMap links;
  {
    std::shared_lock hold(links_lock_);
    links = links_;
  }
  CatalogBuild build = build_plugin_catalog(builtin_root_, user_root_, links);
  {
    std::unique_lock hold(state_lock_);
    // A new vector each time, never an edit in place, because snapshots already handed out must
    // not change.
    entries_ = std::make_shared<const std::vector<CatalogPlugin>>(std::move(build.entries));
    errors_ = std::move(build.errors);
  }
  {
    std::unique_lock hold(views_lock_);
    views_ = std::move(build.views);
  }
  // Runs after the swap because it takes the active links from views_.
  mount_development_links();
}

// Brings the mount folder in line with the active views: entries of other names are removed, then
// each active link is made anew. The views are copied first, so no view lock is held during the
// file work. Failures are logged and leave the catalog as it is.
void PluginCatalog::mount_development_links() {
  std::error_code error;
  fs::create_directories(mount_folder_, error);
  if (error) {
    KLOG(warn, plugin_catalog_log, "Failed to create Development Link mount directory", {{"error", error.message()}});
    return;
  }
  std::vector<DevelopmentLinkView> active;
  {
    std::shared_lock hold(views_lock_);
    std::ranges::copy_if(views_, std::back_inserter(active),
                         [](const DevelopmentLinkView& view) { return view.state == DevelopmentLinkState::Active; });
  }
  const auto is_active = [&](std::string_view name) {
    return std::ranges::any_of(active, [&](const DevelopmentLinkView& view) { return view.package_id == name; });
  };
  // Only the folder's own entries: a stale link is removed as itself, never followed.
  std::vector<fs::path> stale;
  fs::directory_iterator it(mount_folder_, error);
  if (!error) {
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
      if (error) break;
      if (!is_active(lossy_name(it->path().filename()))) stale.push_back(it->path());
    }
  }
  // Removal waits until the listing is finished, because whether a directory iterator notices
  // entries removed meanwhile is unspecified.
  for (const auto& path : stale) remove_stale_mount(path);
  for (const auto& view : active) {
    const fs::path target = mount_folder_ / view.package_id;
    // Creating a symlink fails when the name is taken, and the old link may point to an earlier
    // built path.
    remove_stale_mount(target);
    std::error_code link_error;
    fs::create_directory_symlink(fs::path(view.built_path.value_or(std::string())), target, link_error);
    if (link_error) {
      KLOG(warn, plugin_catalog_log, "Failed to mount Development Link",
           {{"plugin", view.package_id}, {"error", link_error.message()}});
    }
  }
}

// Copies the records under the lock and saves after releasing it. Callers hold changes_, which
// keeps another link or unlink from altering the map in between.
domain::Result<void> PluginCatalog::save_links() {
  std::vector<domain::PluginDevelopmentLinkRecord> records;
  {
    std::shared_lock hold(links_lock_);
    records.reserve(links_.size());
    for (const auto& [id, record] : links_) records.push_back(record);
  }
  return link_store_->save(std::move(records));
}

// Checks the request in full before taking changes_, so a bad one alters nothing and slow disk
// checks do not hold up other changes. An existing link of the same id is replaced.
domain::Result<DevelopmentLinkView> PluginCatalog::link(domain::PluginDevelopmentLinkRecord record) {
  // The trimmed id is the one stored: " clock " becomes "clock", which is also the map key and the
  // mount name.
  record.package_id = std::string(support::text::trim(record.package_id));
  const std::string id = record.package_id;
  if (!domain::is_valid_package_id(id)) {
    return std::unexpected(DomainError::invalid_development_link(std::string(domain::invalid_package_id_text)));
  }
  // Canonical paths are absolute, so the stored link does not depend on the working directory of a
  // later run.
  auto source = canonicalize_source_path(record.source_path, "source package");
  if (!source) return std::unexpected(std::move(source.error()));
  auto built = canonicalize_source_path(record.built_path, "Built Plugin Folder");
  if (!built) return std::unexpected(std::move(built.error()));
  record.source_path = std::move(*source);
  record.built_path = std::move(*built);
  std::error_code error;
  if (!fs::is_directory(fs::path(record.source_path), error)) {
    return std::unexpected(DomainError::invalid_development_link("source package is not a directory: " + record.source_path));
  }
  auto manifest = check_built_assets(fs::path(record.built_path));
  if (!manifest) return std::unexpected(DomainError::invalid_development_link(std::move(manifest.error())));
  if (manifest->name != id) {
    return std::unexpected(DomainError::invalid_development_link(
        fmt::format("built manifest name '{}' does not match linked package id '{}'", manifest->name, id)));
  }

  std::lock_guard serial(changes_);
  // Keeps the previous record, so that a failed save brings the old link back instead of leaving
  // none.
  std::optional<domain::PluginDevelopmentLinkRecord> replaced;
  {
    std::unique_lock hold(links_lock_);
    if (auto found = links_.find(id); found != links_.end()) replaced = found->second;
    links_.insert_or_assign(id, std::move(record));
  }
  if (auto saved = save_links(); !saved) {
    // Restoring the map is enough, since entries, views and mounts are not rebuilt until the save
    // has succeeded.
    std::unique_lock hold(links_lock_);
    if (replaced) {
      links_.insert_or_assign(id, std::move(*replaced));
    } else {
      links_.erase(id);
    }
    return std::unexpected(std::move(saved.error()));
  }
  refresh_locked();
  // changes_ is still held, so the view found here comes from the rebuild just made.
  std::shared_lock hold(views_lock_);
  const auto view = std::ranges::find(views_, id, &DevelopmentLinkView::package_id);
  if (view == views_.end()) {
    return std::unexpected(DomainError::invalid_development_link("link disappeared during catalog refresh"));
  }
  // The view can still be Broken: an id that belongs to a built-in plugin is refused by the
  // rebuild, not by the checks above.
  return *view;
}

// Removes the link from the map, saves, and rebuilds. An unknown id returns before anything is
// saved.
domain::Result<DevelopmentLinkView> PluginCatalog::unlink(std::string_view package_id) {
  std::lock_guard serial(changes_);
  domain::PluginDevelopmentLinkRecord removed;
  {
    std::unique_lock hold(links_lock_);
    const auto found = links_.find(package_id);
    if (found == links_.end()) return std::unexpected(DomainError::development_link_not_found(std::string(package_id)));
    // Kept both to restore the link if saving fails and to describe it in the answer.
    removed = std::move(found->second);
    links_.erase(found);
  }
  if (auto saved = save_links(); !saved) {
    std::unique_lock hold(links_lock_);
    links_.insert_or_assign(std::string(package_id), removed);
    return std::unexpected(std::move(saved.error()));
  }
  refresh_locked();
  // The rebuild no longer has a view for this id, so the answer is made from the removed record.
  DevelopmentLinkView view = view_of(removed);
  view.state = DevelopmentLinkState::Inactive;
  // Asked after the rebuild, because an installed plugin of this id was left out of the catalog
  // while the link existed.
  view.installed = has_plugin(package_id);
  return view;
}

}  // namespace korvel::packages::plugin
