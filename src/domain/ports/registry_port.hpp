#pragma once
// The online package registry as the marketplace and the installation see it: the two catalogues
// and the download of one package archive. Every failure is an Infrastructure error whose display
// text names what went wrong ("HTTP status client error (404 Not Found) for url (...)", "error
// decoding response body", ...); a registry that could not be reached at all is said so in plain
// words, with the registry's address ("Could not reach the package registry at https://...: ...").

#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/registry.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class RegistryPort {
 public:
  virtual ~RegistryPort() = default;

  virtual boost::asio::awaitable<Result<RegistryPluginCatalogue>> fetch_plugins() = 0;
  virtual boost::asio::awaitable<Result<RegistryIconsetCatalogue>> fetch_iconsets() = 0;
  // The archive's bytes (held in a string), unchecked: the caller verifies them against the catalogue's checksum.
  virtual boost::asio::awaitable<Result<std::string>> download(std::string package_id, std::string version) = 0;
};

}  // namespace korvel::domain
