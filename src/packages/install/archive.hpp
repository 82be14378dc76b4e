#pragma once
// Unpacking a downloaded package archive into the staging folder. The archive is read from memory;
// its entries must all lie in one top-level folder named by the package id, none may be a symbolic
// link, and names are split the way Windows paths are ("/" and "\" both separate), so that an archive
// made anywhere is judged alike. The files written are joined from checked plain components only.
// What an archive may cost is bounded: declared sizes are tested before anything is written, and the
// bytes really inflated while writing. The unpacked manifest must name the package, its version and
// its type.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "domain/install_failure.hpp"
#include "domain/ports/package_lifecycle.hpp"

namespace korvel::packages::install {

struct ArchiveLimits {
  std::uint64_t max_entries = 10'000;
  std::uint64_t max_total_bytes = std::uint64_t{512} * 1024 * 1024;
  std::uint64_t max_entry_bytes = std::uint64_t{64} * 1024 * 1024;
  // Past this size an entry may expand at most `max_ratio` times its packed size.
  std::uint64_t ratio_floor_bytes = std::uint64_t{1024} * 1024;
  std::uint64_t max_ratio = 100;
};

// One component of an entry name.
struct NameComponent {
  enum class Kind : std::uint8_t { Prefix, Root, Current, Parent, Normal };
  Kind kind = Kind::Normal;
  std::string_view text{};
};

struct SplitName {
  std::vector<NameComponent> components{};
  // A drive with a separator after it, or a UNC or device prefix.
  bool absolute = false;
};

// "C:" (a letter and a colon) or two leading separators make a prefix; a leading separator is a root;
// "." counts only at the very start; ".." is a parent; empty pieces are dropped.
SplitName split_windows_name(std::string_view name);

// Unpacks into a fresh folder (named by a new UUID) of `staging_folder`; the folder's path.
std::expected<std::filesystem::path, domain::InstallFailure> extract_package_archive(
    const domain::DownloadedPackage& package, std::string archive, const std::filesystem::path& staging_folder,
    const ArchiveLimits& limits = {});

// The same into a folder the caller chose (created here; removed again on failure).
std::expected<std::filesystem::path, domain::InstallFailure> extract_package_archive_into(
    const domain::DownloadedPackage& package, std::string archive, const std::filesystem::path& extraction_folder,
    const ArchiveLimits& limits = {});

}  // namespace korvel::packages::install
