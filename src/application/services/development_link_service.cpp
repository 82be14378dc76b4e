#include "application/services/development_link_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "support/log/log.hpp"

namespace korvel::application::services {

using domain::DevelopmentLinkView;
using domain::DomainError;
using domain::Result;

namespace {

template <class Part>
std::shared_ptr<Part> required(std::shared_ptr<Part> part, std::string_view name) {
  if (!part) support::log::fatal("application::services::development_link_service", "Service part missing", {{"part", name}});
  return part;
}

}  // namespace

CatalogDevelopmentLinkService::CatalogDevelopmentLinkService(std::shared_ptr<domain::PluginCatalog> plugins,
                                                             std::shared_ptr<domain::PluginService> plugin_service,
                                                             std::shared_ptr<domain::IconsetCatalog> iconsets)
    : plugins_(required(std::move(plugins), "plugin catalog")),
      plugin_service_(required(std::move(plugin_service), "plugin service")),
      iconsets_(required(std::move(iconsets), "iconset catalog")) {}

Result<std::vector<DevelopmentLinkView>> CatalogDevelopmentLinkService::list() {
  auto views = plugins_->development_links();
  if (!views) return std::unexpected(std::move(views.error()));
  auto iconset_views = iconsets_->development_links();
  if (!iconset_views) return std::unexpected(std::move(iconset_views.error()));
  std::ranges::move(*iconset_views, std::back_inserter(*views));
  return std::move(*views);
}

Result<std::optional<DevelopmentLinkView>> CatalogDevelopmentLinkService::get(std::string_view package_id) {
  auto views = list();
  if (!views) return std::unexpected(std::move(views.error()));
  const auto found = std::ranges::find(*views, package_id, &DevelopmentLinkView::package_id);
  if (found == views->end()) return std::optional<DevelopmentLinkView>{};
  return std::optional<DevelopmentLinkView>(std::move(*found));
}

Result<DevelopmentLinkView> CatalogDevelopmentLinkService::create(domain::DevelopmentLinkRequest request) {
  auto existing = get(request.package_id);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (*existing && (*existing)->kind != request.kind) {
    return std::unexpected(DomainError::invalid_development_link(fmt::format(
        "'{}' is already linked with type '{}'; unlink it first", request.package_id, domain::as_str((*existing)->kind))));
  }
  if (request.kind == domain::PackageType::Iconset) {
    return iconsets_->link({std::move(request.package_id), std::move(request.source_path)});
  }
  return plugins_->link({std::move(request.package_id), std::move(request.source_path), std::move(request.built_path)});
}

boost::asio::awaitable<Result<DevelopmentLinkView>> CatalogDevelopmentLinkService::unlink(std::string package_id) {
  auto existing = get(package_id);
  if (!existing) co_return std::unexpected(std::move(existing.error()));
  if (!*existing) co_return std::unexpected(DomainError::development_link_not_found(std::move(package_id)));
  if ((*existing)->kind == domain::PackageType::Iconset) co_return iconsets_->unlink(package_id);
  // Named, not a temporary inside the co_await: GCC 12 may end such temporaries too early.
  auto removal = plugin_service_->unlink_development_link(std::move(package_id));
  co_return co_await std::move(removal);
}

}  // namespace korvel::application::services
