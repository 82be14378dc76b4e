#pragma once
// What the Developer Control Channel asks of the development-link service.

#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/development_link.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class DevelopmentLinkService {
 public:
  virtual ~DevelopmentLinkService() = default;

  // The plugin links, then the iconset links, each in its catalog's order.
  virtual Result<std::vector<DevelopmentLinkView>> list() = 0;
  // The first link whose package id equals `package_id` byte for byte.
  virtual Result<std::optional<DevelopmentLinkView>> get(std::string_view package_id) = 0;
  virtual Result<DevelopmentLinkView> create(DevelopmentLinkRequest request) = 0;
  // DevelopmentLinkNotFound when no link has that package id.
  virtual boost::asio::awaitable<Result<DevelopmentLinkView>> unlink(std::string package_id) = 0;
};

}  // namespace korvel::domain
