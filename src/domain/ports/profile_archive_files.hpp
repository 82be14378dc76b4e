#pragma once
// The file and zip work of profile transfer: writing an archive file, reading the user files it
// carries, reading an archive from outside with bounded cost, and the staging folder of an import.
// Every failure is Infrastructure with the failing library's or system's own text.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.hpp"
#include "support/zip/zip_reader.hpp"

namespace korvel::domain {

struct ArchiveEntryData {
  std::string name;
  std::string bytes;
};

// What an archive from outside may cost; counted on the bytes really inflated.
using ArchiveReadLimits = support::zip::ZipLimits;

// A user file looked up by its name inside a folder.
struct FolderFile {
  enum class Status : std::uint8_t { found, missing, outside, too_large };
  Status status = Status::missing;
  std::string bytes{};
  // The file's size when it was found or was too large.
  std::uint64_t size = 0;
};

// An archive opened for reading; used by one thread at a time.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;

  // Entry names in the archive's directory order.
  virtual Result<std::vector<std::string>> entry_names() const = 0;
  // The whole content of the entry of exactly this name ("specified file not found in archive").
  virtual Result<std::string> read_entry(std::string_view name) = 0;
  // The entry's content streamed into a new file at `target`.
  virtual Result<void> extract_entry(std::string_view name, const std::filesystem::path& target) = 0;
};

class ProfileArchiveFiles {
 public:
  virtual ~ProfileArchiveFiles() = default;

  // Writes the entries, in this order, as a new archive at `target` (Deflate, fixed time and mode):
  // into a temporary file beside it that replaces `target` only once the archive is complete. On
  // failure `target` is as it was and no temporary file is left.
  virtual Result<void> write_archive(const std::filesystem::path& target,
                                     const std::vector<ArchiveEntryData>& entries) const = 0;
  // The file `name` (one plain name) in `folder`: its bytes when it is a regular file that lies inside
  // the folder once links are resolved; missing when there is no regular file; outside when it
  // resolves out of the folder; too large, with its size and none of its bytes read, when it holds
  // more than `max_bytes`.
  virtual Result<FolderFile> read_folder_file(const std::filesystem::path& folder, std::string_view name,
                                              std::uint64_t max_bytes) const = 0;
  virtual Result<std::unique_ptr<ArchiveSource>> open_archive(const std::filesystem::path& path,
                                                              ArchiveReadLimits limits) const = 0;
  // Removes the folder with everything in it (when it is there), then creates it empty with any
  // missing parents.
  virtual Result<void> fresh_folder(const std::filesystem::path& folder) const = 0;
  virtual Result<void> create_folders(const std::filesystem::path& folder) const = 0;
  // Renames `from` to `to` (same volume), or copies it, replacing what is at `to`.
  virtual Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to) const = 0;
  virtual Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) const = 0;
  // The first free name in `folder` of `stem` + `suffix` and then of its numbered forms ("bell (2).wav"),
  // claimed by creating it there, empty: a file that comes under a name first only moves the claim on
  // to the next. None when no such name is free.
  virtual Result<std::optional<std::string>> claim_free_name(const std::filesystem::path& folder,
                                                             std::string_view stem, std::string_view suffix) const = 0;
  // Removes a file, or a folder with everything in it; failures are ignored.
  virtual void remove_quietly(const std::filesystem::path& path) const noexcept = 0;
};

}  // namespace korvel::domain
