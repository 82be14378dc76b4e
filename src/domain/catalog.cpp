/*
 * Gives the fixed texts for package origins and plugin load errors.
 */
#include "domain/catalog.hpp"

namespace korvel::domain {

std::string_view as_str(PackageOrigin origin) {
  switch (origin) {
    case PackageOrigin::BuiltIn: return "built-in";
    case PackageOrigin::Installed: return "installed";
    case PackageOrigin::Linked: return "linked";
    case PackageOrigin::Manual: return "manual";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so compilers
  // can warn when a new enumerator lacks its text.
  return "manual";
}

std::string_view as_str(PluginLoadErrorCode code) {
  switch (code) {
    case PluginLoadErrorCode::InvalidJson: return "INVALID_JSON";
    case PluginLoadErrorCode::MissingField: return "MISSING_FIELD";
    case PluginLoadErrorCode::UnsupportedApiVersion: return "UNSUPPORTED_API_VERSION";
    case PluginLoadErrorCode::DuplicateId: return "DUPLICATE_ID";
    case PluginLoadErrorCode::BuiltinIdShadowed: return "BUILTIN_ID_SHADOWED";
    case PluginLoadErrorCode::DevelopmentLinkBroken: return "DEVELOPMENT_LINK_BROKEN";
  }
  // As above, a fallback for values that match no enumerator.
  return "INVALID_JSON";
}

}  // namespace korvel::domain
