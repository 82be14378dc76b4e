/*
 * Keeps copies of icons and picked files in the "files" folder under the data folder and answers
 * with references of the form "/files/<name>". Icons and plain imports get a name built on a UUID
 * and go through copy_in. A named import keeps the source's own name as far as it can: it claims a
 * free name on disk, fills that file and only then records the name in picked_. The two removals
 * share picked_mutex_ with that record: one deletes only recorded names, the other a regular file
 * by name, dropping its record too.
 */
#include "platform/file_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "domain/kept_files.hpp"
#include "support/files.hpp"
#include "support/log/log.hpp"
#include "support/uuid.hpp"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;
using domain::DomainError;
using domain::Result;

constexpr std::string_view file_store_log = "desktop_lib::adapters::file_store";

// The canonical check comes first, because characters 14 and 19 are read without a length check of
// their own. They are the UUID's version and variant digits; only a lower-case a or b passes as
// the variant.
bool is_uuid_v4(std::string_view text) {
  return support::is_canonical_uuid(text) && text[14] == '4' &&
         (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

// One file name: not empty, no "/", no NUL, not "." or "..".
bool is_plain_component(std::string_view name) {
  // An absolute name would replace the folder when joined with "/", and ".." would step out of it,
  // so callers test this before they build a path from a name.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Only the ends are trimmed: "//files/a.png/" becomes "files/a.png", and a text of slashes alone
// becomes empty.
std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Follows links, so a link to a regular file counts. A path that cannot be examined gives false
// instead of an exception.
bool names_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Call it straight after the failed call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// A picked file is kept only when a profile archive can carry it: larger ones are refused before
// anything of them is copied, with their size and the limit.
Result<void> check_kept_size(const fs::path& source) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(source, error);
  if (error) return std::unexpected(DomainError::infrastructure(error));
  // A file of exactly the limit still passes.
  if (size > domain::max_kept_file_bytes) {
    return std::unexpected(DomainError::infrastructure(domain::file_too_large_text(source.filename().string(), size)));
  }
  return {};
}

// Copies the regular file `source` over `target`, a piece at a time, telling `progress` before the
// first piece and after each one.
std::expected<void, std::error_code> copy_in_pieces(const fs::path& source, const fs::path& target,
                                                    const domain::FileStore::CopyProgress& progress) {
  constexpr std::size_t piece = 4 * support::files::mebibyte;
  auto in = support::files::open_regular_file(source);
  if (!in) return std::unexpected(in.error());
  struct stat status {};
  if (::fstat(in->get(), &status) != 0) return std::unexpected(last_error());
  // There is no O_CREAT: the target must already exist, as the claimed name does, and its old
  // content is cut off.
  const support::files::FileDescriptor out(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (out.get() < 0) return std::unexpected(last_error());
  // The total is the size when the copy starts, while the loop runs to the end of the file, so a
  // source that grows meanwhile can take the count past it. With full reads, a 10 MiB file reports
  // 0, 4, 8 and 10 MiB; an empty one reports 0 of 0 once.
  const auto total = static_cast<std::uint64_t>(status.st_size);
  std::uint64_t copied = 0;
  progress(copied, total);
  std::vector<char> buffer(piece);
  for (;;) {
    const ssize_t read = ::read(in->get(), buffer.data(), buffer.size());
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return std::unexpected(last_error());
    if (read == 0) break;
    // A write may take only part of the piece, so the rest is offered again until all that was
    // read is out.
    for (ssize_t written = 0; written < read;) {
      const ssize_t wrote = ::write(out.get(), buffer.data() + written, static_cast<std::size_t>(read - written));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return std::unexpected(last_error());
      written += wrote;
    }
    copied += static_cast<std::uint64_t>(read);
    progress(copied, total);
  }
  return {};
}

}  // namespace

FolderFileStore::FolderFileStore(fs::path data_folder, std::shared_ptr<domain::IconResolver> icons)
    : folder_(std::move(data_folder) / "files"), icons_(std::move(icons)) {}

Result<void> FolderFileStore::ensure_folder() {
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) return std::unexpected(DomainError::infrastructure(error));
  return {};
}

// Takes a reference already free of outer slashes. "icons/basic/icons/star.svg" asks the resolver
// for "star.svg" in "basic"; "files/a.png" means a file in the store's own folder. A missing file
// there gives none quietly, while a reference of no accepted form gives none with a warning.
Result<std::optional<fs::path>> FolderFileStore::icon_source(std::string_view reference) {
  constexpr std::string_view iconset_prefix = "icons/";
  constexpr std::string_view files_prefix = "files/";
  constexpr std::string_view separator = "/icons/";
  if (reference.starts_with(iconset_prefix)) {
    const std::string_view rest = reference.substr(iconset_prefix.size());
    const auto at = rest.find(separator);
    if (at != std::string_view::npos) {
      // The resolver checks both names and keeps the file inside its iconset.
      return icons_->icon_path(rest.substr(0, at), rest.substr(at + separator.size()));
    }
  } else if (reference.starts_with(files_prefix)) {
    const std::string_view name = reference.substr(files_prefix.size());
    if (is_plain_component(name)) {
      fs::path source = folder_ / fs::path(name);
      if (!names_regular_file(source)) return std::optional<fs::path>();
      // A link inside the folder must not lead out of it.
      std::error_code error;
      // The second call overwrites the first one's error, but a failed first call leaves an empty
      // path, whose parent cannot equal the root.
      const fs::path real = fs::canonical(source, error);
      const fs::path root = fs::canonical(folder_, error);
      if (!error && real.parent_path() == root) return std::optional<fs::path>(std::move(source));
    }
  }
  KLOG(warn, file_store_log, "Icon reference refused", {{"reference", reference}});
  return std::optional<fs::path>();
}

Result<std::string> FolderFileStore::copy_in(const fs::path& source, const std::string& file_name) {
  const fs::path target = folder_ / file_name;
  std::error_code error;
  // Copying a file onto itself would fail, so a source that already is the target, directly or
  // through a link, counts as kept.
  if (fs::exists(target, error) && fs::equivalent(source, target, error)) return "/files/" + file_name;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(DomainError::infrastructure(error));
  return "/files/" + file_name;
}

// An empty string as the result means that there is no icon to keep, not a failure. The name
// becomes part of a file name, so it is checked before anything touches the disk; the extension
// comes from the source.
Result<std::string> FolderFileStore::import_icon(std::string_view reference, std::string_view name) {
  if (!is_uuid_v4(name)) {
    return std::unexpected(DomainError::infrastructure(fmt::format("invalid file name: '{}'", name)));
  }
  if (auto made = ensure_folder(); !made) return std::unexpected(std::move(made.error()));
  const std::string_view trimmed = trim_slashes(reference);
  if (trimmed.empty()) return std::string();
  auto source = icon_source(trimmed);
  if (!source) return std::unexpected(std::move(source.error()));
  if (!*source) return std::string();
  return copy_in(**source, std::string(name) + (*source)->extension().string());
}

Result<std::string> FolderFileStore::import_file(std::string_view path) {
  const fs::path source{std::string(path)};
  if (path.empty() || !names_regular_file(source)) {
    return std::unexpected(DomainError::infrastructure(fmt::format("file not found: {}", path)));
  }
  if (auto kept = check_kept_size(source); !kept) return std::unexpected(std::move(kept.error()));
  if (auto made = ensure_folder(); !made) return std::unexpected(std::move(made.error()));
  // A new UUID each time means that importing one file twice leaves two copies. The name is not
  // recorded in picked_, so remove_picked_copy_blocking answers false for it.
  return copy_in(source, support::new_uuid_v4() + source.filename().extension().string());
}

std::pair<std::string, std::string> FolderFileStore::kept_name(std::string_view file_name) {
  // Room for the longest count the store tries, " (10000)", within the folder's 255-byte names.
  constexpr std::size_t longest = 255 - 8;
  // The dot counts, so at most 15 bytes may follow it; a longer ending stays in the stem.
  constexpr std::size_t longest_extension = 16;
  std::string name(file_name);
  for (char& c : name) {
    if (c == '\\') c = '_';
  }
  const bool letter = !name.empty() && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  // A drive-like start is defused as well: "C:\a.txt" ends as the stem "C__a" and the extension
  // ".txt".
  if (letter && name.size() >= 2 && name[1] == ':') name[1] = '_';
  const std::size_t dot = name.find_last_of('.');
  std::string extension;
  // A leading dot starts no extension, so ".profile" is all stem, and "a.tar.gz" splits into
  // "a.tar" and ".gz".
  if (dot != std::string::npos && dot != 0 && name.size() - dot <= longest_extension) {
    extension = name.substr(dot);
    name.resize(dot);
  }
  if (name.size() + extension.size() > longest) {
    // Only the stem is shortened. With ".txt" the cut starts at 247 - 4 = 243, and it moves back
    // while the byte there continues a character.
    std::size_t cut = longest - extension.size();
    // Never inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0U) == 0x80U) --cut;
    name.resize(cut);
  }
  return {std::move(name), std::move(extension)};
}

Result<std::string> FolderFileStore::import_named_file(std::string_view path, const CopyProgress& progress) {
  const fs::path source{std::string(path)};
  if (path.empty() || !names_regular_file(source)) {
    return std::unexpected(DomainError::infrastructure(fmt::format("file not found: {}", path)));
  }
  if (auto kept = check_kept_size(source); !kept) return std::unexpected(std::move(kept.error()));
  if (auto made = ensure_folder(); !made) return std::unexpected(std::move(made.error()));
  const auto [stem, extension] = kept_name(source.filename().string());
  // Each name is claimed by creating it, so that two copies never land on one name.
  auto claimed = support::files::claim_free_name(folder_, stem, extension);
  if (!claimed) return std::unexpected(DomainError::infrastructure(claimed.error()));
  // The claim has two ways to fail: an error from the system, handled above, and an empty result
  // when no name was free.
  if (!*claimed) {
    return std::unexpected(DomainError::infrastructure(fmt::format("no free name for {} in the files folder", path)));
  }
  const fs::path target = folder_ / **claimed;
  std::error_code error;
  if (progress) {
    if (auto copied = copy_in_pieces(source, target, progress); !copied) error = copied.error();
  } else {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  }
  if (error) {
    // The claimed file is empty or partly filled now, so it goes, which also frees its name. The
    // copy's error is the one reported, whatever the removal does.
    std::error_code ignored;
    fs::remove(target, ignored);
    return std::unexpected(DomainError::infrastructure(error));
  }
  {
    // Recorded only after a complete copy, so a failed import never becomes removable as a picked
    // copy.
    const std::lock_guard lock(picked_mutex_);
    picked_.insert(**claimed);
  }
  return "/files/" + **claimed;
}

Result<bool> FolderFileStore::remove_picked_copy_blocking(std::string_view name) {
  const std::string key(name);
  const std::lock_guard lock(picked_mutex_);
  if (!is_plain_component(name) || !picked_.contains(key)) return false;
  std::error_code error;
  const bool removed = fs::remove(folder_ / key, error);
  // On an error the record stays, so the removal can be tried again. A file already gone is no
  // error: the record is dropped and the answer is false.
  if (error) return std::unexpected(DomainError::infrastructure(error));
  picked_.erase(key);
  return removed;
}

Result<bool> FolderFileStore::remove_replaced_copy_blocking(std::string_view name) {
  if (!is_plain_component(name)) return false;
  const std::string key(name);
  const std::lock_guard lock(picked_mutex_);
  const fs::path path = folder_ / key;
  std::error_code error;
  // A link is not followed, nor a folder emptied: only a file of the folder's own goes.
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
  const bool removed = fs::remove(path, error);
  if (error) return std::unexpected(DomainError::infrastructure(error));
  // Works for unrecorded names too; erasing the record keeps a later file of the same name from
  // passing as a picked copy.
  picked_.erase(key);
  return removed;
}

std::shared_ptr<domain::FileStore> make_file_store(const fs::path& data_folder,
                                                   std::shared_ptr<domain::IconResolver> icons) {
  // Building the store leaves the disk alone; the imports create the folder when they need it.
  return std::make_shared<FolderFileStore>(data_folder, std::move(icons));
}

}  // namespace korvel::platform
