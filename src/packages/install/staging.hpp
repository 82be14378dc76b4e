#pragma once
// The pieces both package types share: the checksum test, the staging folder ".staging" of a package
// root, the swap that puts a staged package in place, and throwing a staged package away.

#include <expected>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/install_failure.hpp"
#include "domain/ports/package_lifecycle.hpp"
#include "domain/result.hpp"

namespace korvel::packages::install {

// The staging folder's name inside a package root.
inline constexpr std::string_view staging_folder_name = ".staging";

// The SHA-256 digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The digest against the expected checksum, letters compared without regard to case, nothing trimmed.
std::expected<void, domain::InstallFailure> verify_checksum(const domain::DownloadedPackage& package,
                                                            std::string_view archive);

// The staging folder of one package root. Installations reserve the folders they work in; whatever
// else is found there (left by an earlier run that ended half-way) is removed when a staging begins.
class StagingArea {
 public:
  explicit StagingArea(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }

  // Creates the folder with its parents, clears what no running installation holds, and reserves a
  // fresh folder name (a new UUID) in it; the I/O error's text when the folder cannot be made.
  std::expected<std::filesystem::path, std::string> begin_staging();
  // Reserves a path in the staging folder under this name.
  std::filesystem::path reserve(const std::string& name);
  void release(const std::filesystem::path& path);

 private:
  const std::filesystem::path folder_;
  std::mutex lock_;
  std::set<std::filesystem::path> reserved_;
};

// Moves an installed folder of the package aside, the staged folder in its place, and deletes the old
// one. On failure the installed folder is put back and the staged folder deleted.
domain::Result<void> activate_staged_package(const std::filesystem::path& root, StagingArea& staging,
                                             domain::StagedPackage staged);

// Deletes the staged folder and gives up its reservation; failures are ignored.
void discard_staged_package(StagingArea& staging, domain::StagedPackage staged);

// Clears the staging folder of `root` of what an installation that the end of the process cut short
// left there, before anything reads the root: an installed package that was moved aside for its
// update but never replaced goes back in place; everything else is removed. Gives the ids of the
// packages put back.
std::vector<std::string> recover_staging_leftovers(const std::filesystem::path& root);

}  // namespace korvel::packages::install
