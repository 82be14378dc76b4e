#pragma once
// What the installation service needs of one package type: its lifecycle on disk, putting a staged
// package into use (for a plugin: stopping and starting its process around the swap), and removing
// an installed package.

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/compatibility.hpp"
#include "domain/enumerations.hpp"
#include "domain/ports/package_lifecycle.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class PackageHandler {
 public:
  virtual ~PackageHandler() = default;

  virtual PackageType package_type() const = 0;
  virtual std::shared_ptr<PackageLifecycle> lifecycle() const = 0;
  virtual boost::asio::awaitable<std::expected<void, InstallationFailure>> activate(std::string package_id,
                                                                                    StagedPackage staged) = 0;
  virtual boost::asio::awaitable<Result<void>> remove(std::string package_id) = 0;
};

}  // namespace korvel::domain
