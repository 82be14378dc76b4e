// The marketplace commands: the registry's packages with their offers, the update checks of the
// installed ones, and installing and removing a package.

#include "application/services/marketplace_service.hpp"
#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"

namespace korvel::support::json {

namespace services = korvel::application::services;

// The verdicts, offers and reasons are written with their kind first.
struct WrittenWithKind {
  // Inherited by each specialisation below that has a tag, so the key is spelled in one place. An
  // OfferInstall for version 1.2.0, for example, is written with kind install and then version
  // 1.2.0.
  static constexpr std::string_view tag_key = "kind";
};

// Has no members to write, so the tag is all that sets it apart; the same holds for the other
// records with an empty tuple.
template <>
struct RecordTraits<domain::Compatible> : WrittenWithKind {
  static constexpr std::string_view name = "Compatible";
  static constexpr std::string_view tag = "compatible";
  static constexpr auto fields() { return std::make_tuple(); }
};
// Gives both the platforms the package supports and the current one, so the frontend can explain
// the mismatch without a further request.
template <>
struct RecordTraits<domain::UnsupportedPlatform> : WrittenWithKind {
  using R = domain::UnsupportedPlatform;
  static constexpr std::string_view name = "UnsupportedPlatform";
  static constexpr std::string_view tag = "unsupportedPlatform";
  static constexpr auto fields() {
    return std::make_tuple(field("platforms", &R::platforms), field("current", &R::current));
  }
};
// The key minAppVersion does not follow the type's name; the frontend depends on the key and the
// tag, not on the C++ names.
template <>
struct RecordTraits<domain::RequiresNewerKorvel> : WrittenWithKind {
  using R = domain::RequiresNewerKorvel;
  static constexpr std::string_view name = "RequiresNewerKorvel";
  static constexpr std::string_view tag = "requiresNewerKorvel";
  static constexpr auto fields() { return std::make_tuple(field("minAppVersion", &R::min_app_version)); }
};
template <>
struct RecordTraits<domain::UnsupportedApiVersion> : WrittenWithKind {
  using R = domain::UnsupportedApiVersion;
  static constexpr std::string_view name = "UnsupportedApiVersion";
  static constexpr std::string_view tag = "unsupportedApiVersion";
  static constexpr auto fields() { return std::make_tuple(field("apiVersion", &R::api_version)); }
};

// The verdict sits under its own key and keeps its own kind inside. For a package that needs a
// newer application, the outer kind is incompatible and the kind within verdict is
// requiresNewerKorvel.
template <>
struct RecordTraits<domain::OfferIncompatible> : WrittenWithKind {
  using R = domain::OfferIncompatible;
  static constexpr std::string_view name = "OfferIncompatible";
  static constexpr std::string_view tag = "incompatible";
  static constexpr auto fields() { return std::make_tuple(field("verdict", &R::verdict)); }
};
template <>
struct RecordTraits<domain::OfferManualIconsetConflict> : WrittenWithKind {
  static constexpr std::string_view name = "OfferManualIconsetConflict";
  static constexpr std::string_view tag = "manualIconsetConflict";
  static constexpr auto fields() { return std::make_tuple(); }
};
template <>
struct RecordTraits<domain::OfferNothingPublished> : WrittenWithKind {
  static constexpr std::string_view name = "OfferNothingPublished";
  static constexpr std::string_view tag = "nothingPublished";
  static constexpr auto fields() { return std::make_tuple(); }
};

// Carries one version only, the one on offer. OfferUpdate below carries two, since there the
// installed version is replaced.
template <>
struct RecordTraits<domain::OfferInstall> : WrittenWithKind {
  using R = domain::OfferInstall;
  static constexpr std::string_view name = "OfferInstall";
  static constexpr std::string_view tag = "install";
  static constexpr auto fields() { return std::make_tuple(field("version", &R::version)); }
};
template <>
struct RecordTraits<domain::OfferUpdate> : WrittenWithKind {
  using R = domain::OfferUpdate;
  static constexpr std::string_view name = "OfferUpdate";
  static constexpr std::string_view tag = "update";
  static constexpr auto fields() {
    return std::make_tuple(field("installedVersion", &R::installed_version), field("version", &R::version));
  }
};
// There is no version on offer here, so only the installed one is written.
template <>
struct RecordTraits<domain::OfferUpToDate> : WrittenWithKind {
  using R = domain::OfferUpToDate;
  static constexpr std::string_view name = "OfferUpToDate";
  static constexpr std::string_view tag = "upToDate";
  static constexpr auto fields() { return std::make_tuple(field("installedVersion", &R::installed_version)); }
};
// The reason is nested under its own key, so a kind written inside it cannot clash with the kind
// blocked of the offer itself.
template <>
struct RecordTraits<domain::OfferBlocked> : WrittenWithKind {
  using R = domain::OfferBlocked;
  static constexpr std::string_view name = "OfferBlocked";
  static constexpr std::string_view tag = "blocked";
  static constexpr auto fields() {
    return std::make_tuple(field("installedVersion", &R::installed_version), field("reason", &R::reason));
  }
};

// The members both kinds of package share, written first.
template <>
struct RecordTraits<services::MarketplaceListingDto> {
  using R = services::MarketplaceListingDto;
  static constexpr std::string_view name = "MarketplaceListingDto";
  // These keys end up side by side with those of the plugin or iconset that inlines the listing. A
  // key added here must therefore not be used by either of the two records below.
  static constexpr auto fields() {
    return std::make_tuple(field("name", &R::name), field("title", &R::title), field("description", &R::description),
                           field("author", &R::author), field("license", &R::license),
                           field("homepage", &R::homepage), field("repository", &R::repository),
                           field("recommendedVersion", &R::recommended_version),
                           field("downloadCount", &R::download_count), field("offer", &R::offer));
  }
};
template <>
struct RecordTraits<services::MarketplacePluginDto> {
  using R = services::MarketplacePluginDto;
  static constexpr std::string_view name = "MarketplacePluginDto";
  static constexpr auto fields() {
    // inlined takes no key: the listing's members are written straight into the plugin's record,
    // ahead of icon, and there is no nested listing object. The frontend reads name and offer at
    // the same level as platforms.
    return std::make_tuple(inlined(&R::listing), field("icon", &R::icon), field("platforms", &R::platforms),
                           field("categories", &R::categories),
                           field("developmentLinkOverlay", &R::development_link_overlay));
  }
};
template <>
struct RecordTraits<services::MarketplaceIconsetDto> {
  using R = services::MarketplaceIconsetDto;
  static constexpr std::string_view name = "MarketplaceIconsetDto";
  static constexpr auto fields() {
    // Inlined as for plugins, so the frontend can read the shared members of both kinds of package
    // in the same way.
    return std::make_tuple(inlined(&R::listing), field("iconCount", &R::icon_count), field("preview", &R::preview),
                           field("color", &R::color));
  }
};

template <>
struct RecordTraits<services::YankedNotice> {
  using R = services::YankedNotice;
  // The record name differs from the C++ type, YankedNotice. Code that looks the record up by name
  // has to use this text.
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
    // recommendedVersion occurs here and again inside yanked. They do not collide, because yanked
    // is a nested value with its own keys.
    return std::make_tuple(field("packageId", &R::package_id), field("installedVersion", &R::installed_version),
                           field("recommendedVersion", &R::recommended_version), field("offer", &R::offer),
                           field("yanked", &R::yanked));
  }
};

}  // namespace korvel::support::json

namespace korvel::desktop::frontend::commands {

namespace marketplace_handlers {

using boost::asio::awaitable;

// Used by the handlers that browse packages and check for updates. Installing and removing go
// through installation_of instead.
std::shared_ptr<application::services::MarketplaceService> marketplace_of(const Call& call) {
  return require_handle(call, &AppRuntime::marketplace_service, "MarketplaceService");
}

// Returns a shared owner, which remove_package needs because it suspends while the service works.
std::shared_ptr<application::services::InstallationService> installation_of(const Call& call) {
  return require_handle(call, &AppRuntime::installation_service, "InstallationService");
}

awaitable<Answer> browse_plugins(CallPtr call) {
  // The local keeps the service alive across the co_await. The next three handlers, from
  // browse_iconsets to check_iconset_updates, use the same pattern for the same reason.
  auto marketplace = marketplace_of(*call);
  co_return respond(co_await marketplace->browse_plugins());
}

awaitable<Answer> browse_iconsets(CallPtr call) {
  auto marketplace = marketplace_of(*call);
  co_return respond(co_await marketplace->browse_iconsets());
}

// Plugins and iconsets are checked by separate commands, so a failure in one check does not take
// the other's answer with it.
awaitable<Answer> check_plugin_updates(CallPtr call) {
  auto marketplace = marketplace_of(*call);
  co_return respond(co_await marketplace->check_plugin_updates());
}

awaitable<Answer> check_iconset_updates(CallPtr call) {
  auto marketplace = marketplace_of(*call);
  co_return respond(co_await marketplace->check_iconset_updates());
}

// There is no co_await on the service here: the answer is built from what install_package returns
// directly. The temporary shared_ptr lasts to the end of this expression, which is enough because
// nothing suspends while the call is running.
awaitable<Answer> install_package(CallPtr call, PackageArguments args) {
  co_return respond(
      installation_of(*call)->install_package(args.package_type, args.package_id));
}

// Removal is awaited, unlike installing, so the answer is sent only once the service has finished.
// The handle and args both live in the coroutine frame and stay valid until then.
awaitable<Answer> remove_package(CallPtr call, PackageArguments args) {
  auto installation = installation_of(*call);
  auto removed = co_await installation->remove_package(args.package_type, args.package_id);
  co_return respond(std::move(removed));
}

}  // namespace marketplace_handlers

// Joins the commands of both services in one table. The frontend sees only the names, so a command
// could move to the other service without a change on its side.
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
