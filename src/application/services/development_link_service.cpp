/*
 * Answers requests about development links by joining what the plugin and iconset catalogs hold. A
 * request becomes a job over Catalogs, a small copyable bundle of both catalog pointers, which is
 * handed to the blocking executor and awaited. Lookup is built on the full list, and both creation
 * and removal begin with that lookup, because the kind of the link found decides what happens
 * next. The removal of a plugin link is awaited from the plugin service instead of being run as a
 * job here. Failures travel back as Result values.
 */
#include "application/services/development_link_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "domain/blocking.hpp"
#include "support/log/log.hpp"

namespace korvel::application::services {

using domain::DevelopmentLinkView;
using domain::DomainError;
using domain::Result;

namespace {

// Passes the pointer through and reports a null one as a fatal log entry naming the part, so a
// missing part shows at construction and not in the first request that needs it.
template <class Part>
std::shared_ptr<Part> required(std::shared_ptr<Part> part, std::string_view name) {
  if (!part) support::log::fatal("application::services::development_link_service", "Service part missing", {{"part", name}});
  return part;
}

// The catalogs' own calls, which check folders on disk and save the settings file. The jobs hold
// the catalogs they use, so a late job finds them standing.
struct Catalogs {
  std::shared_ptr<domain::PluginCatalog> plugins;
  std::shared_ptr<domain::IconsetCatalog> iconsets;

  // Plugin links come first, then iconset links. An error from either catalog fails the whole
  // call, so a caller never gets half a list.
  Result<std::vector<DevelopmentLinkView>> list_blocking() const {
    auto views = plugins->development_links();
    if (!views) return std::unexpected(std::move(views.error()));
    auto iconset_views = iconsets->development_links();
    if (!iconset_views) return std::unexpected(std::move(iconset_views.error()));
    std::ranges::move(*iconset_views, std::back_inserter(*views));
    return std::move(*views);
  }

  // An id linked in neither catalog is a success holding an empty optional; an error means that a
  // catalog could not be listed. The search runs over the joined list, so trouble in one catalog
  // fails the lookup even for an id that belongs to the other.
  Result<std::optional<DevelopmentLinkView>> get_blocking(std::string_view package_id) const {
    auto views = list_blocking();
    if (!views) return std::unexpected(std::move(views.error()));
    const auto found = std::ranges::find(*views, package_id, &DevelopmentLinkView::package_id);
    if (found == views->end()) return std::optional<DevelopmentLinkView>{};
    return std::optional<DevelopmentLinkView>(std::move(*found));
  }

  Result<DevelopmentLinkView> create_blocking(domain::DevelopmentLinkRequest request) const {
    auto existing = get_blocking(request.package_id);
    if (!existing) return std::unexpected(std::move(existing.error()));
    // The outer check has passed, so *existing is the optional itself. With "a" linked as a
    // plugin, a request for "a" as an iconset stops here, while one for "a" as a plugin goes on to
    // the catalog's link call.
    if (*existing && (*existing)->kind != request.kind) {
      return std::unexpected(DomainError::invalid_development_link(
          fmt::format("'{}' is already linked with type '{}'; unlink it first", request.package_id,
                      domain::as_str((*existing)->kind))));
    }
    // An iconset link takes no built path, so one given in the request is dropped. Any other kind
    // goes to the plugin catalog.
    if (request.kind == domain::PackageType::Iconset) {
      return iconsets->link({std::move(request.package_id), std::move(request.source_path)});
    }
    return plugins->link({std::move(request.package_id), std::move(request.source_path), std::move(request.built_path)});
  }
};

}  // namespace

CatalogDevelopmentLinkService::CatalogDevelopmentLinkService(std::shared_ptr<domain::PluginCatalog> plugins,
                                                             std::shared_ptr<domain::PluginService> plugin_service,
                                                             std::shared_ptr<domain::IconsetCatalog> iconsets,
                                                             boost::asio::any_io_executor blocking)
    : plugins_(required(std::move(plugins), "plugin catalog")),
      plugin_service_(required(std::move(plugin_service), "plugin service")),
      iconsets_(required(std::move(iconsets), "iconset catalog")),
      blocking_(std::move(blocking)) {}

boost::asio::awaitable<Result<std::vector<DevelopmentLinkView>>> CatalogDevelopmentLinkService::list() {
  std::function<Result<std::vector<DevelopmentLinkView>>()> work = [catalogs = Catalogs{plugins_, iconsets_}] {
    return catalogs.list_blocking();
  };
  co_return co_await domain::run_blocking_result(blocking_, std::move(work));
}

boost::asio::awaitable<Result<std::optional<DevelopmentLinkView>>> CatalogDevelopmentLinkService::get(
    std::string package_id) {
  std::function<Result<std::optional<DevelopmentLinkView>>()> work =
      [catalogs = Catalogs{plugins_, iconsets_}, id = std::move(package_id)] { return catalogs.get_blocking(id); };
  co_return co_await domain::run_blocking_result(blocking_, std::move(work));
}

boost::asio::awaitable<Result<DevelopmentLinkView>> CatalogDevelopmentLinkService::create(
    domain::DevelopmentLinkRequest request) {
  // The lambda is mutable because it moves the request out of its own capture, so the job is good
  // for one run.
  std::function<Result<DevelopmentLinkView>()> work = [catalogs = Catalogs{plugins_, iconsets_},
                                                       request = std::move(request)]() mutable {
    return catalogs.create_blocking(std::move(request));
  };
  co_return co_await domain::run_blocking_result(blocking_, std::move(work));
}

boost::asio::awaitable<Result<DevelopmentLinkView>> CatalogDevelopmentLinkService::unlink(std::string package_id) {
  // The id is copied into the lookup because it is needed again below, for the not-found error or
  // for the removal.
  auto lookup = get(package_id);
  auto existing = co_await std::move(lookup);
  if (!existing) co_return std::unexpected(std::move(existing.error()));
  if (!*existing) co_return std::unexpected(DomainError::development_link_not_found(std::move(package_id)));
  if ((*existing)->kind == domain::PackageType::Iconset) {
    std::function<Result<DevelopmentLinkView>()> work = [iconsets = iconsets_, id = std::move(package_id)] {
      return iconsets->unlink(id);
    };
    co_return co_await domain::run_blocking_result(blocking_, std::move(work));
  }
  auto removal = plugin_service_->unlink_development_link(std::move(package_id));
  co_return co_await std::move(removal);
}

}  // namespace korvel::application::services
