#pragma once
// The disk side of installing one package type: test the downloaded archive against its checksum,
// unpack it into the type's staging folder, move it into place, throw a staged package away, and
// delete an installed package. Shared, and safe to call from any thread; every call is blocking file
// work, so callers run it on the blocking pool.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "domain/compatibility.hpp"
#include "domain/install_failure.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

// The version chosen from the registry: id, version, the archive's expected checksum, type.
using DownloadedPackage = SelectedVersion;

// An unpacked package waiting in the staging folder.
struct StagedPackage {
  std::string package_id{};
  std::filesystem::path folder{};

  friend bool operator==(const StagedPackage&, const StagedPackage&) = default;
};

class PackageLifecycle {
 public:
  virtual ~PackageLifecycle() = default;

  virtual std::expected<void, InstallFailure> verify(const DownloadedPackage& package,
                                                     std::string_view archive) const = 0;
  virtual std::expected<StagedPackage, InstallFailure> stage(const DownloadedPackage& package,
                                                             std::string archive) = 0;
  // Puts the staged package in place of any installed one; on failure the installed one stays and
  // the staged folder is thrown away.
  virtual Result<void> activate(StagedPackage staged) = 0;
  virtual void discard(StagedPackage staged) = 0;
  virtual Result<void> remove(std::string_view package_id) = 0;
};

}  // namespace korvel::domain
