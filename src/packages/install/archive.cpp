/*
 * Unpacks a zip archive held in memory into a folder and returns that folder, or a rejection with
 * its reason. The entries are first collected and tested as a whole, then written, and last the
 * manifest is read back from disk and compared with the requested package. The archive's single
 * top-level folder must bear the package id and is left out of the written paths. Once writing has
 * begun, a reported failure removes the whole extraction folder.
 */
#include "packages/install/archive.hpp"

#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "support/files.hpp"
#include "support/json/parse.hpp"
#include "support/text/unicode.hpp"
#include "support/uuid.hpp"
#include "support/zip/zip_reader.hpp"

namespace korvel::packages::install {

namespace fs = std::filesystem;
namespace zip = support::zip;
using domain::InstallFailure;

namespace {

using Kind = NameComponent::Kind;

std::unexpected<InstallFailure> rejected(std::string message) {
  return std::unexpected(InstallFailure{InstallFailure::RejectedArchive{std::move(message)}});
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Uses the form that reports through an error code, so a failed clean-up neither throws nor hides
// the rejection being returned.
void remove_folder_quietly(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}


// A top-level member as text, or "<missing>" when absent or not a string.
std::string member_text(const support::json::Value& manifest, std::string_view key) {
  if (!manifest.is_object()) return "<missing>";
  for (const auto& member : manifest.object()) {
    if (member.key == key) return member.value.is_string() ? member.value.string() : std::string("<missing>");
  }
  return "<missing>";
}

std::expected<void, std::string> check_manifest(const fs::path& folder, const domain::DownloadedPackage& package) {
  auto read = support::files::read_whole_file(folder / "manifest.json", support::files::max_document_bytes);
  // The read error is turned into text so that a failed read and bad UTF-8 end in the same message
  // below.
  std::expected<std::string, std::string> text = read ? std::expected<std::string, std::string>(std::move(*read))
                                                      : std::unexpected(read.error().message());
  if (text && !support::text::is_valid_utf8(*text)) text = std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (!text) return std::unexpected("manifest.json is missing or unreadable: " + text.error());
  auto manifest = support::json::parse(*text);
  if (!manifest) return std::unexpected("manifest.json is not valid JSON: " + manifest.error().to_string());
  const std::string name = member_text(*manifest, "name");
  if (name != package.package_id) {
    return std::unexpected(
        fmt::format("manifest name '{}' does not match the requested package '{}'", name, package.package_id));
  }
  const std::string version = member_text(*manifest, "version");
  if (version != package.version) {
    return std::unexpected(
        fmt::format("manifest version '{}' does not match the requested version '{}'", version, package.version));
  }
  const std::string type = member_text(*manifest, "type");
  const bool plugin = package.package_type == domain::PackageType::Plugin;
  // A plugin may leave its type out, while an iconset must declare it. A type that is not a string
  // reads as "<missing>" too, and so fits a plugin.
  const bool fits = plugin ? (type == "<missing>" || type == "plugin") : type == "iconset";
  if (!fits) {
    return std::unexpected(fmt::format("manifest type '{}' does not match the requested {}", type,
                                       domain::as_str(package.package_type)));
  }
  return {};
}

// What the first pass keeps of an entry for the writing pass. The components are copied into
// strings because the split pieces are views into a name that lives for one loop round only.
struct CheckedEntry {
  std::uint64_t index = 0;
  std::string name{};
  // The components below the top-level folder.
  std::vector<std::string> relative{};
  bool folder = false;
};

}  // namespace

// Splits by Windows rules on every platform. "C:\a" gives prefix, root and "a" and is absolute;
// "C:a" has the prefix but is not absolute; "/a" starts with a root and is not marked absolute
// either. The pieces are views into the name, which must outlive the result.
SplitName split_windows_name(std::string_view name) {
  SplitName out;
  std::size_t at = 0;
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
    // A UNC or device prefix ("\\server\share", "\\?\...", "\\.\..."): absolute, whatever follows.
    out.components.push_back({Kind::Prefix, name});
    out.absolute = true;
    return out;
  } else if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') {
    out.components.push_back({Kind::Prefix, name.substr(0, 2)});
    at = 2;
    if (at < name.size() && is_separator(name[at])) out.absolute = true;
  }
  if (at < name.size() && is_separator(name[at])) {
    out.components.push_back({Kind::Root, name.substr(at, 1)});
    while (at < name.size() && is_separator(name[at])) ++at;
  }
  // A "." is kept only as the very first piece: "./pkg" gives Current and "pkg", while "pkg/./a"
  // gives "pkg" and "a".
  bool first = out.components.empty();
  while (at <= name.size()) {
    std::size_t end = at;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view piece = name.substr(at, end - at);
    if (piece == ".") {
      if (first) out.components.push_back({Kind::Current, piece});
    } else if (piece == "..") {
      out.components.push_back({Kind::Parent, piece});
    } else if (!piece.empty()) {
      // Empty pieces are dropped, so "pkg//a" equals "pkg/a", and the slash at the end of "pkg/"
      // adds nothing.
      out.components.push_back({Kind::Normal, piece});
    }
    if (!piece.empty()) first = false;
    if (end >= name.size()) break;
    at = end + 1;
  }
  return out;
}

std::expected<fs::path, InstallFailure> extract_package_archive(const domain::DownloadedPackage& package,
                                                                std::string archive, const fs::path& staging_folder,
                                                                const ArchiveLimits& limits) {
  // A new folder name for each call keeps extractions that share a staging folder apart.
  return extract_package_archive_into(package, std::move(archive), staging_folder / support::new_uuid_v4(), limits);
}

// A rejection before the folder is created leaves the disk untouched. After that, a failure
// deletes the extraction folder with everything in it, including what was there before the call,
// so pass a folder that belongs to this extraction alone.
std::expected<fs::path, InstallFailure> extract_package_archive_into(const domain::DownloadedPackage& package,
                                                                     std::string archive,
                                                                     const fs::path& extraction_folder,
                                                                     const ArchiveLimits& limits) {
  // Pass A: every test on names, kinds and declared sizes before anything is written.
  zip::ZipLimits zip_limits{.max_entries = std::numeric_limits<std::uint64_t>::max(),
                            .max_total_bytes = limits.max_total_bytes,
                            .max_entry_bytes = limits.max_entry_bytes,
                            .ratio_floor_bytes = limits.ratio_floor_bytes,
                            .max_ratio = limits.max_ratio};
  auto opened = zip::ZipReader::open_memory(std::move(archive), zip_limits);
  if (!opened) return rejected("not a valid archive: " + opened.error().message);
  zip::ZipReader& reader = *opened;
  const std::uint64_t count = reader.entry_count();
  // The reader was given the largest possible entry limit, so the count is tested here, with a
  // message of its own and before memory is reserved for that many entries.
  if (count > limits.max_entries) return rejected(zip::too_many_entries_message(limits.max_entries));

  std::vector<CheckedEntry> entries;
  entries.reserve(count);
  std::optional<std::string> top;
  for (std::uint64_t index = 0; index < count; ++index) {
    auto info = reader.entry(index);
    if (!info) return rejected("corrupt archive entry: " + info.error().message);
    const std::string& name = info->name;
    const SplitName split = split_windows_name(name);
    if (split.absolute) return rejected("entry has an absolute path: " + name);
    // Refuses an empty name and one that starts with a root, a drive, "." or "..": "/pkg/a",
    // "C:pkg", "./pkg" and "../pkg" all end here.
    if (split.components.empty() || split.components.front().kind != Kind::Normal) {
      return rejected("entry has an invalid path: " + name);
    }
    CheckedEntry entry{.index = index, .name = name};
    for (std::size_t i = 1; i < split.components.size(); ++i) {
      // Any ".." below the first component is refused, even in "pkg/a/../b", which would stay
      // inside. The writing pass can therefore join the components without resolving them.
      if (split.components[i].kind == Kind::Parent) return rejected("entry escapes its package folder: " + name);
      entry.relative.emplace_back(split.components[i].text);
    }
    // The mask keeps the file type bits of a Unix mode: 0120777 becomes 0120000, a symlink.
    // Entries that carry no Unix mode skip this test.
    if (info->unix_mode && (*info->unix_mode & 0170000) == 0120000) return rejected("entry is a symlink: " + name);
    const std::string folder(split.components.front().text);
    // The first entry sets the name the others must share. A file at the top level counts as well,
    // so "pkg/a" next to "README.md" is refused.
    if (!top) {
      top = folder;
    } else if (folder != *top) {
      return rejected(fmt::format("archive contains more than one top-level folder: '{}' and '{}'", *top, folder));
    }
    // Taken from the raw name, because the split drops the closing separator.
    entry.folder = !name.empty() && is_separator(name.back());
    entries.push_back(std::move(entry));
  }
  if (!top) return rejected("archive is empty");
  if (*top != package.package_id) {
    return rejected(
        fmt::format("archive's top-level folder '{}' does not match package '{}'", *top, package.package_id));
  }
  // The last test before the disk is touched, so a rejection here has nothing to clean up.
  if (auto declared = reader.check_declared_sizes(); !declared) return rejected(std::move(declared.error().message));

  // Pass B: writing, with the real bytes counted against the same limits.
  std::error_code ec;
  fs::create_directories(extraction_folder, ec);
  if (ec) {
    remove_folder_quietly(extraction_folder);
    return rejected("failed to extract archive: " + ec.message());
  }
  const std::string expands = zip::expands_too_far_message(limits.max_total_bytes);
  for (const auto& entry : entries) {
    // The entry for the top-level folder itself, such as "pkg/", has nothing below it to write.
    if (entry.relative.empty()) continue;
    fs::path destination = extraction_folder;
    // The top-level name is not among the components, so "pkg/icons/a.svg" lands in icons/a.svg
    // under the extraction folder.
    for (const auto& component : entry.relative) destination /= component;
    std::string failure;
    if (entry.folder) {
      fs::create_directories(destination, ec);
      if (ec) failure = "failed to extract archive: " + ec.message();
    } else {
      // An archive need not list a folder before its files, or at all, so the parents are made
      // here.
      fs::create_directories(destination.parent_path(), ec);
      if (ec) {
        failure = "failed to extract archive: " + ec.message();
      } else if (auto written = reader.extract_to_file(entry.index, destination); !written) {
        const std::string& message = written.error().message;
        // Limit errors are known by their text, compared with the functions that word them, and
        // are passed on unchanged. If the wording differed from the reader's, they would get the
        // general prefix.
        const bool limit = message == expands || message == zip::entry_too_large_message(entry.name);
        failure = limit ? message : "failed to extract archive: " + message;
      }
    }
    if (!failure.empty()) {
      // Entries written in earlier rounds go too, so half a package is not left behind as if it
      // were whole.
      remove_folder_quietly(extraction_folder);
      return rejected(std::move(failure));
    }
  }

  // Pass C: the manifest must describe the package that was asked for.
  if (auto manifest = check_manifest(extraction_folder, package); !manifest) {
    // The manifest is checked only after everything is written, so a mismatch has to undo the full
    // extraction.
    remove_folder_quietly(extraction_folder);
    return rejected(std::move(manifest.error()));
  }
  return extraction_folder;
}

}  // namespace korvel::packages::install
