#pragma once
// The readers of a package's manifest.json: the plugin manifest and the iconset manifest. Both are
// lenient towards additions and strict towards repetition: unknown keys are skipped with their
// values (nested as deep as they like), a known key given twice fails even when the first was null,
// null counts as absent for optional values. Pure functions: no files, no logging.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/enumerations.hpp"
#include "domain/manifest.hpp"

namespace korvel::packages::manifest {

enum class ManifestFailure : std::uint8_t {
  // Not one well-formed JSON value, built values nested deeper than 127, or text after the value.
  Syntax,
  // Well-formed JSON that does not fit the records: missing, repeated or ill-typed key, out of range.
  Data,
};

struct ManifestReadError {
  // The reader's message followed by " at line L column C".
  std::string message{};
  ManifestFailure failure = ManifestFailure::Syntax;

  friend bool operator==(const ManifestReadError&, const ManifestReadError&) = default;
};

std::expected<domain::RawManifest, ManifestReadError> parse_plugin_manifest(std::string_view text);

struct IconsetManifest {
  std::optional<domain::PackageType> type{};
  std::optional<std::string> version{};
  std::optional<std::string> title{};
  std::optional<domain::IconColorMode> color{};

  friend bool operator==(const IconsetManifest&, const IconsetManifest&) = default;
};

std::expected<IconsetManifest, ManifestReadError> parse_iconset_manifest(std::string_view text);

// The member "name" when the text is a JSON object whose "name" is a string (the last one when it is
// given twice); for naming a package whose manifest could not be read.
std::optional<std::string> declared_name(std::string_view text);

}  // namespace korvel::packages::manifest
