#pragma once
// Reading the registry's catalogue bodies. Strict: one JSON text, nested at most 127 levels, every
// member the records name given at most once, integers only where integers are due, required
// members present. Members no record names are ignored; a "manifest" is kept as it stands. One
// unreadable package or version makes the whole catalogue unreadable.

#include <expected>
#include <string>
#include <string_view>

#include "domain/registry.hpp"

namespace korvel::packages::registry {

// On failure the reason (which member, which type), for tests and debugging; callers report only
// that the body could not be decoded.
std::expected<domain::RegistryPluginCatalogue, std::string> read_plugin_catalogue(std::string_view body);
std::expected<domain::RegistryIconsetCatalogue, std::string> read_iconset_catalogue(std::string_view body);

}  // namespace korvel::packages::registry
