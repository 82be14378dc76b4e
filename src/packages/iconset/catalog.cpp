/*
 * Finds iconsets on disk and describes them, taking each name from a development link first, then
 * from the user folder, then from the built-in folder. The listing gathers names from all three
 * sources and has icons() resolve each one, so a single lookup and the listing agree on which
 * folder wins. Lookups that find nothing give an empty optional, while failures to read a folder
 * are errors. A bad manifest is neither: its folder is still served, with defaults in place of the
 * manifest's values.
 */
#include "packages/iconset/catalog.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "packages/mount.hpp"
#include "support/files.hpp"
#include "support/log/log.hpp"
#include "support/text/ascii.hpp"
#include "support/text/unicode.hpp"

namespace korvel::packages::iconset {

namespace fs = std::filesystem;
using domain::CatalogIconset;
using domain::DevelopmentLinkState;
using domain::DevelopmentLinkView;
using domain::DomainError;
using domain::PackageOrigin;

namespace {

constexpr std::string_view iconset_catalog_log = "packages::iconset::catalog";

// The leading dot is refused on top of the package id rule, so a hidden folder such as `.cache` is
// neither scanned nor located. icon_path() applies the same test to icon file names.
bool is_iconset_name(std::string_view name) { return domain::is_valid_package_id(name) && !name.starts_with('.'); }

}  // namespace

// Only what follows the last dot counts: "a.b.PNG" is accepted, "icon." has an empty extension and
// fails, and ".svg" is refused because nothing stands before its dot.
bool has_icon_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = file_name.substr(dot + 1);
  static constexpr std::array<std::string_view, 6> supported{"svg", "png", "jpg", "gif", "webp", "jpeg"};
  return std::ranges::any_of(supported, [&](std::string_view known) { return support::text::iequals(extension, known); });
}

std::expected<std::optional<manifest::IconsetManifest>, std::string> read_iconset_manifest(const fs::path& folder) {
  const fs::path path = folder / "manifest.json";
  std::error_code error;
  // A path that cannot be examined, or that is a folder, also counts as having no manifest; only a
  // regular file that then fails to be read or parsed gives an error.
  if (!fs::is_regular_file(path, error)) return std::optional<manifest::IconsetManifest>{};
  auto text = support::files::read_whole_file(path, support::files::max_document_bytes);
  if (!text) return std::unexpected(fmt::format("cannot read {}: {}", path.string(), text.error().message()));
  if (!support::text::is_valid_utf8(*text)) {
    return std::unexpected(fmt::format("cannot read {}: stream did not contain valid UTF-8", path.string()));
  }
  auto parsed = manifest::parse_iconset_manifest(*text);
  if (!parsed) return std::unexpected("invalid manifest.json: " + parsed.error().message);
  return std::optional<manifest::IconsetManifest>(std::move(*parsed));
}

// `read` is an expected holding an optional, hence the two tests before the manifest is touched.
// An unreadable or invalid manifest counts as no, and so does one without a version.
bool declares_iconset_type(const fs::path& folder) {
  auto read = read_iconset_manifest(folder);
  return read && *read && (*read)->type == domain::PackageType::Iconset && (*read)->version.has_value();
}

domain::Result<std::set<std::string>> scan_iconset_root(const fs::path& root) {
  std::set<std::string> names;
  std::error_code error;
  if (!fs::is_directory(root, error)) return names;
  fs::directory_iterator it(root, error);
  if (error) return std::unexpected(DomainError::infrastructure(error));
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return std::unexpected(DomainError::infrastructure(error));
    // Kept apart from `error`, so an entry whose type cannot be determined is skipped instead of
    // failing the whole scan.
    std::error_code type_error;
    if (!fs::is_directory(it->path(), type_error)) continue;
    const std::string name = it->path().filename().native();
    if (!support::text::is_valid_utf8(name) || !is_iconset_name(name)) continue;
    names.insert(name);
  }
  // A directory iterator that reports an error becomes equal to the end iterator, so a failed
  // increment leaves the loop at once. Without this check a partial set of names would pass for a
  // complete one.
  if (error) return std::unexpected(DomainError::infrastructure(error));
  return names;
}

IconsetCatalog::IconsetCatalog(fs::path user_folder, fs::path builtin_folder,
                               std::shared_ptr<domain::IconsetLinkStore> link_store)
    : user_folder_(std::move(user_folder)), builtin_folder_(std::move(builtin_folder)), links_(std::move(link_store)) {}

// Does not consult the development links: icons() and icon_path() ask those first, and annotate()
// needs the folder that lies beneath a link. The name is checked before it is joined to either
// path.
std::optional<std::pair<fs::path, IconsetRoot>> IconsetCatalog::locate(std::string_view name) const {
  if (!is_iconset_name(name)) return std::nullopt;
  std::error_code error;
  fs::path user = user_folder_ / fs::path(std::string(name));
  if (fs::is_directory(user, error)) return std::pair{std::move(user), IconsetRoot::User};
  fs::path builtin = builtin_folder_ / fs::path(std::string(name));
  if (fs::is_directory(builtin, error)) return std::pair{std::move(builtin), IconsetRoot::BuiltIn};
  return std::nullopt;
}

DevelopmentLinkView IconsetCatalog::annotate(DevelopmentLinkView view) const {
  const auto found = locate(view.package_id);
  // Only the first folder found is judged. A user folder without a versioned iconset manifest
  // makes `installed` false even when a built-in iconset of the same id has one.
  view.installed = found && declares_iconset_type(found->first);
  view.shadowing = view.installed && view.state == DevelopmentLinkState::Active;
  return view;
}

domain::Result<std::optional<CatalogIconset>> IconsetCatalog::icons(std::string_view name) const {
  fs::path folder;
  // Stays empty for a linked folder; the choice of origin at the end depends on that.
  std::optional<IconsetRoot> root;
  if (auto linked = links_.find(name)) {
    folder = std::move(*linked);
  } else if (auto located = locate(name)) {
    folder = std::move(located->first);
    root = located->second;
  } else {
    return std::optional<CatalogIconset>{};
  }

  // Set only by a manifest that declares the iconset type. In the other cases it stays empty, and
  // the title falls back to the folder's name, the version to none and the colour mode to
  // Original.
  std::optional<manifest::IconsetManifest> used;
  auto manifest = read_iconset_manifest(folder);
  if (!manifest) {
    KLOG(warn, iconset_catalog_log, fmt::format("{}: {}; treating the folder as a manual iconset", folder.string(), manifest.error()));
  } else if (*manifest && (*manifest)->type == domain::PackageType::Iconset) {
    used = std::move(**manifest);
  } else if (*manifest) {
    KLOG(warn, iconset_catalog_log,
         fmt::format("{} does not declare type \"iconset\"; treating the folder as a manual iconset", folder.string()));
  }

  CatalogIconset out;
  out.name = std::string(name);
  const fs::path icons_folder = folder / "icons";
  std::error_code error;
  // A missing icons folder is no error: the iconset is returned with an empty icon list.
  if (fs::is_directory(icons_folder, error)) {
    fs::directory_iterator it(icons_folder, error);
    if (error) return std::unexpected(DomainError::infrastructure(error));
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
      if (error) return std::unexpected(DomainError::infrastructure(error));
      const std::string file = it->path().filename().native();
      if (support::text::is_valid_utf8(file) && has_icon_extension(file)) out.icons.push_back(file);
    }
    if (error) return std::unexpected(DomainError::infrastructure(error));
    // Directory iteration has no specified order, so sorting keeps the result the same between
    // calls.
    std::ranges::sort(out.icons);
  }
  out.title = used && used->title ? *used->title : out.name;
  out.version = used ? used->version : std::nullopt;
  out.color = used && used->color ? *used->color : domain::IconColorMode::Original;
  if (!root) {
    out.origin = PackageOrigin::Linked;
  } else if (*root == IconsetRoot::BuiltIn) {
    out.origin = PackageOrigin::BuiltIn;
  } else {
    // In the user folder the version tells the two origins apart: a manifest of type iconset with
    // version "1.2.0" gives Installed, while no version, no manifest or another type gives Manual.
    // `out.version` must therefore be set before this point.
    out.origin = out.version ? PackageOrigin::Installed : PackageOrigin::Manual;
  }
  return std::optional<CatalogIconset>(std::move(out));
}

domain::Result<std::vector<CatalogIconset>> IconsetCatalog::iconsets() const {
  const std::vector<DevelopmentLinkView> views = links_.list();
  std::error_code error;
  // Listing creates the user folder when it is absent, and fails if that cannot be done.
  fs::create_directories(user_folder_, error);
  if (error) return std::unexpected(DomainError::infrastructure(error));
  std::set<std::string> names;
  for (const fs::path* root : {&builtin_folder_, &user_folder_}) {
    auto scanned = scan_iconset_root(*root);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    // The set keeps one entry per name, so an iconset "dark" present in both roots is listed once.
    // Which folder it comes from is settled by icons(), not by the order of this loop.
    names.merge(*scanned);
  }
  for (const auto& view : views) {
    if (view.state == DevelopmentLinkState::Active) names.insert(view.package_id);
  }
  std::vector<CatalogIconset> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    auto listed = icons(name);
    if (!listed) {
      // One unreadable iconset must not hide all the others.
      KLOG(warn, iconset_catalog_log, "Iconset left out of the listing: it cannot be read",
           {{"iconset", name}, {"error", listed.error().to_string()}});
      continue;
    }
    // Empty when the folder disappeared between the scan and this lookup; such a name is simply
    // dropped.
    if (*listed) out.push_back(std::move(**listed));
  }
  return out;
}

domain::Result<std::optional<fs::path>> IconsetCatalog::icon_path(std::string_view name, std::string_view file) const {
  // The file name is checked before it becomes part of a path. A refused name gives the same empty
  // result as an unknown iconset or a missing file, so callers cannot tell these apart.
  if (!is_iconset_name(file) || !support::text::is_valid_utf8(file) || !has_icon_extension(file)) {
    return std::optional<fs::path>{};
  }
  fs::path folder;
  if (auto linked = links_.find(name)) {
    folder = std::move(*linked);
  } else if (auto located = locate(name)) {
    folder = std::move(located->first);
  } else {
    return std::optional<fs::path>{};
  }
  const fs::path icons_folder = folder / "icons";
  fs::path candidate = icons_folder / fs::path(std::string(file));
  std::error_code error;
  // A link inside icons/ must not lead to a file elsewhere.
  if (!fs::is_regular_file(candidate, error) || !support::files::resolves_inside(icons_folder, candidate)) return std::optional<fs::path>{};
  return std::optional<fs::path>(std::move(candidate));
}

domain::Result<std::vector<DevelopmentLinkView>> IconsetCatalog::development_links() const {
  std::vector<DevelopmentLinkView> views = links_.list();
  for (auto& view : views) view = annotate(std::move(view));
  return views;
}

domain::Result<DevelopmentLinkView> IconsetCatalog::link(domain::IconsetLinkRecord record) {
  auto created = links_.create(std::move(record));
  if (!created) return std::unexpected(std::move(created.error()));
  // Annotated after the link was created, by reading the folders again, so the view tells whether
  // the new link covers an installed iconset.
  return annotate(std::move(*created));
}

domain::Result<DevelopmentLinkView> IconsetCatalog::unlink(std::string_view package_id) {
  auto removed = links_.unlink(package_id);
  if (!removed) return std::unexpected(std::move(removed.error()));
  // The link is already removed, so the view is rebuilt from the record that unlink handed back.
  // With the state Inactive, annotate() leaves `shadowing` false, while `installed` still tells
  // whether an iconset of that id remains.
  DevelopmentLinkView view;
  view.kind = domain::PackageType::Iconset;
  view.package_id = std::move(removed->package_id);
  view.source_path = std::move(removed->source_path);
  view.state = DevelopmentLinkState::Inactive;
  return annotate(std::move(view));
}

}  // namespace korvel::packages::iconset
