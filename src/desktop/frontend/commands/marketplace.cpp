// The marketplace commands: the registry's packages with their offers, the update checks of the
// installed ones, and installing and removing a package.

#include "application/services/marketplace_service.hpp"
#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/system.hpp"

namespace korvel::support::json {

namespace services = korvel::application::services;

template <>
struct Writer<domain::Platform> {
  static void write(std::string& out, domain::Platform platform) { write_string(out, domain::as_str(platform)); }
};
template <>
struct Writer<domain::PluginCategory> {
  static void write(std::string& out, domain::PluginCategory category) { write_string(out, domain::as_str(category)); }
};

template <>
struct Writer<domain::CompatibilityVerdict> {
  static void write(std::string& out, const domain::CompatibilityVerdict& verdict) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, domain::Compatible>) {
            out += R"({"kind":"compatible"})";
          } else if constexpr (std::is_same_v<V, domain::UnsupportedPlatform>) {
            out += R"({"kind":"unsupportedPlatform","platforms":)";
            write_as(out, v.platforms);
            out += R"(,"current":)";
            write_as(out, v.current);
            out += '}';
          } else if constexpr (std::is_same_v<V, domain::RequiresNewerKorvel>) {
            out += R"({"kind":"requiresNewerKorvel","minAppVersion":)";
            write_string(out, v.min_app_version);
            out += '}';
          } else {
            out += R"({"kind":"unsupportedApiVersion","apiVersion":)";
            write_as(out, v.api_version);
            out += '}';
          }
        },
        verdict);
  }
};

template <>
struct Writer<domain::OfferBlockReason> {
  static void write(std::string& out, const domain::OfferBlockReason& reason) {
    std::visit(
        [&](const auto& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, domain::OfferIncompatible>) {
            out += R"({"kind":"incompatible","verdict":)";
            write_as(out, r.verdict);
            out += '}';
          } else if constexpr (std::is_same_v<R, domain::OfferManualIconsetConflict>) {
            out += R"({"kind":"manualIconsetConflict"})";
          } else {
            out += R"({"kind":"nothingPublished"})";
          }
        },
        reason);
  }
};

template <>
struct Writer<domain::PackageOffer> {
  static void write(std::string& out, const domain::PackageOffer& offer) {
    std::visit(
        [&](const auto& o) {
          using O = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<O, domain::OfferInstall>) {
            out += R"({"kind":"install","version":)";
            write_string(out, o.version);
          } else if constexpr (std::is_same_v<O, domain::OfferUpdate>) {
            out += R"({"kind":"update","installedVersion":)";
            write_string(out, o.installed_version);
            out += R"(,"version":)";
            write_string(out, o.version);
          } else if constexpr (std::is_same_v<O, domain::OfferUpToDate>) {
            out += R"({"kind":"upToDate","installedVersion":)";
            write_string(out, o.installed_version);
          } else {
            out += R"({"kind":"blocked","installedVersion":)";
            write_as(out, o.installed_version);
            out += R"(,"reason":)";
            write_as(out, o.reason);
          }
          out += '}';
        },
        offer);
  }
};

// The listing's keys, written into the caller's open object.
inline void write_listing(std::string& out, const services::MarketplaceListingDto& listing) {
  out += R"("name":)";
  write_string(out, listing.name);
  out += R"(,"title":)";
  write_string(out, listing.title);
  out += R"(,"description":)";
  write_string(out, listing.description);
  out += R"(,"author":)";
  write_as(out, listing.author);
  out += R"(,"license":)";
  write_as(out, listing.license);
  out += R"(,"homepage":)";
  write_as(out, listing.homepage);
  out += R"(,"repository":)";
  write_as(out, listing.repository);
  out += R"(,"recommendedVersion":)";
  write_as(out, listing.recommended_version);
  out += R"(,"downloadCount":)";
  write_as(out, listing.download_count);
  out += R"(,"offer":)";
  write_as(out, listing.offer);
}

template <>
struct Writer<services::MarketplacePluginDto> {
  static void write(std::string& out, const services::MarketplacePluginDto& plugin) {
    out += '{';
    write_listing(out, plugin.listing);
    out += R"(,"icon":)";
    write_as(out, plugin.icon);
    out += R"(,"platforms":)";
    write_as(out, plugin.platforms);
    out += R"(,"categories":)";
    write_as(out, plugin.categories);
    out += R"(,"developmentLinkOverlay":)";
    write_as(out, plugin.development_link_overlay);
    out += '}';
  }
};

template <>
struct Writer<services::MarketplaceIconsetDto> {
  static void write(std::string& out, const services::MarketplaceIconsetDto& iconset) {
    out += '{';
    write_listing(out, iconset.listing);
    out += R"(,"iconCount":)";
    write_as(out, iconset.icon_count);
    out += R"(,"preview":)";
    write_as(out, iconset.preview);
    out += R"(,"color":)";
    write_string(out, domain::as_str(iconset.color));
    out += '}';
  }
};

template <>
struct RecordTraits<services::YankedNotice> {
  using R = services::YankedNotice;
  static constexpr std::string_view name = "YankedVersionDto";
  static constexpr auto fields() {
    return std::make_tuple(field("reason", &R::reason), field("recommendedVersion", &R::recommended_version));
  }
};
template <>
struct RecordTraits<services::PackageUpdateDto> {
  using R = services::PackageUpdateDto;
  static constexpr std::string_view name = "PackageUpdateDto";
  static constexpr auto fields() {
    return std::make_tuple(field("packageId", &R::package_id), field("installedVersion", &R::installed_version),
                           field("recommendedVersion", &R::recommended_version), field("offer", &R::offer),
                           field("yanked", &R::yanked));
  }
};

}  // namespace korvel::support::json

namespace korvel::desktop::frontend::commands {

namespace marketplace_handlers {

using boost::asio::awaitable;

std::shared_ptr<application::services::MarketplaceService> marketplace_of(const Call& call) {
  return require_handle(call, &AppRuntime::marketplace_service, "MarketplaceService");
}

std::shared_ptr<application::services::InstallationService> installation_of(const Call& call) {
  return require_handle(call, &AppRuntime::installation_service, "InstallationService");
}

awaitable<Answer> browse_plugins(CallPtr call) {
  auto marketplace = marketplace_of(*call);
  co_return respond(co_await marketplace->browse_plugins());
}

awaitable<Answer> browse_iconsets(CallPtr call) {
  auto marketplace = marketplace_of(*call);
  co_return respond(co_await marketplace->browse_iconsets());
}

awaitable<Answer> check_plugin_updates(CallPtr call) {
  auto marketplace = marketplace_of(*call);
  co_return respond(co_await marketplace->check_plugin_updates());
}

awaitable<Answer> check_iconset_updates(CallPtr call) {
  auto marketplace = marketplace_of(*call);
  co_return respond(co_await marketplace->check_iconset_updates());
}

awaitable<Answer> install_package(CallPtr call, PackageArguments args) {
  co_return respond(
      installation_of(*call)->install_package(args.package_type, args.package_id));
}

awaitable<Answer> remove_package(CallPtr call, PackageArguments args) {
  auto installation = installation_of(*call);
  auto removed = co_await installation->remove_package(args.package_type, args.package_id);
  co_return respond(std::move(removed));
}

}  // namespace marketplace_handlers

std::vector<CommandRow> marketplace_commands() {
  using namespace marketplace_handlers;
  return {
      CommandRow("browse_plugins", handler<browse_plugins>),
      CommandRow("browse_iconsets", handler<browse_iconsets>),
      CommandRow("check_plugin_updates", handler<check_plugin_updates>),
      CommandRow("check_iconset_updates", handler<check_iconset_updates>),
      CommandRow("install_package", handler<install_package>),
      CommandRow("remove_package", handler<remove_package>),
  };
}

}  // namespace korvel::desktop::frontend::commands
