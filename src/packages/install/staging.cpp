/*
 * Checks archive digests and moves package folders in and out of a root by way of its staging
 * folder. An installation takes a reserved path from a StagingArea, fills it, then swaps it in or
 * discards it; both end the reservation. The area keeps the set of paths in use under a mutex, and
 * `begin_staging` deletes entries outside that set. Recovery after an interrupted run must
 * therefore come before the first staging, which would delete the parked previous versions it
 * looks for.
 */
#include "packages/install/staging.hpp"

#include <openssl/evp.h>

#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "domain/development_link.hpp"
#include "support/uuid.hpp"

namespace korvel::packages::install {

namespace fs = std::filesystem;
using domain::DomainError;
using domain::InstallFailure;

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first, so the byte 0xAF becomes "af" and a 32-byte digest gives 64
    // characters.
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return out;
}

std::expected<void, InstallFailure> verify_checksum(const domain::DownloadedPackage& package, std::string_view archive) {
  const std::string got = sha256_hex(archive);
  const std::string& expected = package.checksum;
  // A length mismatch settles the result and keeps the loop from reading past the end of a shorter
  // `expected`.
  bool same = expected.size() == got.size();
  for (std::size_t i = 0; same && i < got.size(); ++i) {
    char c = expected[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    same = c == got[i];
  }
  if (same) return {};
  return std::unexpected(InstallFailure{InstallFailure::ChecksumMismatch{expected, got}});
}

StagingArea::StagingArea(fs::path folder) : folder_(std::move(folder)) {}

std::expected<fs::path, std::string> StagingArea::begin_staging() {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return std::unexpected(ec.message());
  // One lock covers the scan, the deletions and the new reservation, so a folder reserved by a
  // concurrent installation is not mistaken for a leftover.
  std::lock_guard guard(lock_);
  // Collected first, since it is unspecified what a directory iterator still yields once entries
  // are deleted during the walk.
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (!reserved_.contains(it->path())) leftovers.push_back(it->path());
  }
  for (const auto& leftover : leftovers) {
    std::error_code ignored;
    fs::remove_all(leftover, ignored);
  }
  // Only the path is reserved; the folder itself is created by the unpacking.
  auto path = folder_ / support::new_uuid_v4();
  reserved_.insert(path);
  return path;
}

fs::path StagingArea::reserve(const std::string& name) {
  auto path = folder_ / name;
  std::lock_guard guard(lock_);
  reserved_.insert(path);
  return path;
}

void StagingArea::release(const fs::path& path) {
  std::lock_guard guard(lock_);
  reserved_.erase(path);
}

namespace {

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

domain::Result<void> activate_staged_package(const fs::path& root, StagingArea& staging, domain::StagedPackage staged) {
  // Whatever happens, the staged folder does not outlive this call except as the installed package.
  struct Discard {
    StagingArea& staging;
    // Refers into the by-value parameter `staged`, whose folder must not be moved from before this
    // guard has run.
    const fs::path& folder;
    bool keep = false;
    ~Discard() {
      if (!keep) remove_quietly(folder);
      staging.release(folder);
    }
  } discard{staging, staged.folder};

  if (!domain::is_valid_package_id(staged.package_id)) {
    return std::unexpected(DomainError::infrastructure(std::string(domain::invalid_package_id_text)));
  }
  const fs::path target = root / staged.package_id;
  // Parked inside the staging folder under a reserved name, so a staging that begins meanwhile
  // leaves it alone, and recovery can read the id back from the name.
  const fs::path displaced = staging.reserve(staged.package_id + "-displaced-" + support::new_uuid_v4());
  struct Release {
    StagingArea& staging;
    const fs::path& path;
    ~Release() { staging.release(path); }
  } release{staging, displaced};

  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  // Only a target that is not there counts as absent; one that cannot be examined stops the swap.
  if (ec && status.type() != fs::file_type::not_found) return std::unexpected(DomainError::infrastructure(ec));
  const bool existed = !ec && fs::exists(status);
  if (existed) {
    fs::rename(target, displaced, ec);
    if (ec) return std::unexpected(DomainError::infrastructure(ec));
  }
  // A non-empty folder cannot be renamed over, hence the parking first. Between the two renames
  // the package is missing from the root, which is the gap recovery closes after a crash.
  fs::rename(staged.folder, target, ec);
  if (ec) {
    if (existed) {
      std::error_code ignored;
      fs::rename(displaced, target, ignored);
    }
    return std::unexpected(DomainError::infrastructure(ec));
  }
  discard.keep = true;
  if (existed) remove_quietly(displaced);
  return {};
}

void discard_staged_package(StagingArea& staging, domain::StagedPackage staged) {
  remove_quietly(staged.folder);
  staging.release(staged.folder);
}

std::vector<std::string> recover_staging_leftovers(const fs::path& root) {
  static constexpr std::string_view displaced_mark = "-displaced-";
  static constexpr std::size_t uuid_length = 36;
  std::vector<std::string> restored;
  const fs::path folder = root / staging_folder_name;
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    // "<id>-displaced-<uuid>": the previous version, parked while its update took its place. When
    // the place is empty the update never arrived, and the previous version is all there is.
    const std::size_t mark = name.size() > displaced_mark.size() + uuid_length
                                 ? name.size() - uuid_length - displaced_mark.size()
                                 : std::string::npos;
    // Split from the end, so an id that itself contains the mark still comes out whole. For
    // `ab-displaced-` plus a 36-character UUID the length is 49, and 49 - 36 - 11 gives mark 2 and
    // the id `ab`.
    if (mark != std::string::npos && name.compare(mark, displaced_mark.size(), displaced_mark) == 0) {
      const std::string package_id = name.substr(0, mark);
      std::error_code status_error;
      const fs::path target = root / package_id;
      // `symlink_status` does not follow links, so a dangling link at the target counts as
      // occupying the place.
      if (domain::is_valid_package_id(package_id) &&
          fs::symlink_status(target, status_error).type() == fs::file_type::not_found) {
        std::error_code moved;
        fs::rename(entry, target, moved);
        if (!moved) {
          restored.push_back(package_id);
          continue;
        }
      }
    }
    remove_quietly(entry);
  }
  return restored;
}

}  // namespace korvel::packages::install
