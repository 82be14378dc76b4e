/*
 * Declares the disk-backed implementation of the profile archive port. The class declares no data
 * members and its operations are const, so calls share no state of its own, only the file system
 * they act on. Failures travel back as domain::Result, with remove_quietly as the one exception.
 */
#pragma once
// The profile transfer's file and zip work on the local file system, with libzip.

#include "domain/ports/profile_archive_files.hpp"

namespace korvel::platform {

class LocalProfileArchiveFiles final : public domain::ProfileArchiveFiles {
 public:
  domain::Result<void> write_archive(const std::filesystem::path& target,
                                     const std::vector<domain::ArchiveEntryData>& entries) const override;
  domain::Result<domain::FolderFile> read_folder_file(const std::filesystem::path& folder,
                                                      std::string_view name,
                                                      std::uint64_t max_bytes) const override;
  // The caller becomes the owner of the returned source. The read limits are given once, at
  // opening.
  domain::Result<std::unique_ptr<domain::ArchiveSource>> open_archive(const std::filesystem::path& path,
                                                                      domain::ArchiveReadLimits limits) const override;
  domain::Result<void> fresh_folder(const std::filesystem::path& folder) const override;
  domain::Result<void> create_folders(const std::filesystem::path& folder) const override;
  domain::Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to) const override;
  domain::Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) const override;
  // Two outcomes need checking: the Result may hold an error, and a successful one may still hold
  // no name.
  domain::Result<std::optional<std::string>> claim_free_name(const std::filesystem::path& folder,
                                                             std::string_view stem,
                                                             std::string_view suffix) const override;
  // Returns nothing and may not throw, so a caller that must know whether the path is gone has to
  // check for itself.
  void remove_quietly(const std::filesystem::path& path) const noexcept override;
};

}  // namespace korvel::platform
