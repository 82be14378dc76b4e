#pragma once
// What the Developer Control Channel asks of the development-link service. The links are checked on
// disk, so each call may hand its work to the blocking pool.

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
  virtual boost::asio::awaitable<Result<std::vector<DevelopmentLinkView>>> list() = 0;
  // The first link whose package id equals `package_id` byte for byte.
  virtual boost::asio::awaitable<Result<std::optional<DevelopmentLinkView>>> get(std::string package_id) = 0;
  virtual boost::asio::awaitable<Result<DevelopmentLinkView>> create(DevelopmentLinkRequest request) = 0;
  // DevelopmentLinkNotFound when no link has that package id.
  virtual boost::asio::awaitable<Result<DevelopmentLinkView>> unlink(std::string package_id) = 0;
};

}  // namespace korvel::domain
