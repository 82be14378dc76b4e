/*
 * Turns a package manifest, a JSON value, into plugin or iconset metadata without ever reporting
 * an error. Both from_manifest functions hand the same manifest to small readers, and each reader
 * fetches its own fields through group or read_names. The readers share no state, so a group that
 * fails leaves the others intact. Enumeration names are looked up in the tables at the top, whose
 * positions double as enumerator values.
 */
#include "domain/package_metadata.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

namespace korvel::domain {

namespace {

// Indexed by the enumerator's value and cast back from a position, so the order must match
// Platform; the same holds for the other tables and their enumerations.
constexpr std::array<std::string_view, 3> platform_names{"windows", "macos", "linux"};
constexpr std::array<std::string_view, 3> platform_debug{"Windows", "Macos", "Linux"};
constexpr std::array<std::string_view, 9> category_names{"streaming", "video",        "audio",
                                                         "music",     "lighting",     "gaming",
                                                         "productivity", "development", "utilities"};
constexpr std::array<std::string_view, 3> color_names{"stroke", "fill", "original"};

// One field of a group: absent, a value, or the whole group unreadable.
enum class Field : std::uint8_t { Absent, Present, Unreadable };

// An enumeration value written as its name, or as an object whose one member is named by it and
// holds null.
std::optional<std::size_t> named(const JsonValue& value, std::span<const std::string_view> names) {
  // Borrowed from the JSON value, so no string is copied for the lookup.
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = &value.get_ref<const std::string&>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    // {"linux": null} names the same value as "linux"; {"linux": 1} names nothing.
    name = &value.begin().key();
  }
  if (!name) return std::nullopt;
  // The match is exact, so "Linux" is not found among the platform names.
  const auto found = std::ranges::find(names, *name);
  if (found == names.end()) return std::nullopt;
  return static_cast<std::size_t>(found - names.begin());
}

// The group's fields by key (object form) or by position (array form); nothing when the group
// cannot be read at all. Missing ones are null pointers.
template <std::size_t N>
std::optional<std::array<const JsonValue*, N>> group(const JsonValue& manifest, const std::array<std::string_view, N>& keys) {
  // Value-initialised, so a field that is never found stays a null pointer.
  std::array<const JsonValue*, N> fields{};
  if (manifest.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      const auto found = manifest.find(keys[i]);
      if (found != manifest.end()) fields[i] = &*found;
    }
    return fields;
  }
  if (manifest.is_array()) {
    // A shorter array leaves its trailing fields missing, but a longer one spoils the group. A
    // two-element array can therefore fill title and description, yet is unreadable for the
    // one-field groups.
    if (manifest.size() > N) return std::nullopt;
    for (std::size_t i = 0; i < manifest.size(); ++i) fields[i] = &manifest[i];
    return fields;
  }
  return std::nullopt;
}

// A text field: a string or null; anything else spoils the group.
bool read_text(const JsonValue* field, std::optional<std::string>& out) {
  // Missing and null both succeed and leave the target empty.
  if (!field || field->is_null()) return true;
  if (!field->is_string()) return false;
  out = field->get<std::string>();
  return true;
}

// All or nothing: {"title": "A", "author": 5} loses its title too, because the failure returns a
// fresh value instead of the half-filled one.
CommonMetadata read_common(const JsonValue& manifest) {
  static constexpr std::array<std::string_view, 6> keys{"title", "description", "author", "license", "homepage", "repository"};
  const auto fields = group(manifest, keys);
  if (!fields) return {};
  CommonMetadata out;
  // Must stand in the same order as the keys, since both are walked with one index.
  std::array<std::optional<std::string>*, 6> targets{&out.title,   &out.description, &out.author,
                                                     &out.license, &out.homepage,    &out.repository};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!read_text((*fields)[i], *targets[i])) return {};
  }
  return out;
}

std::optional<std::string> read_min_app_version(const JsonValue& manifest) {
  static constexpr std::array<std::string_view, 1> keys{"minAppVersion"};
  const auto fields = group(manifest, keys);
  std::optional<std::string> out;
  if (!fields || !read_text((*fields)[0], out)) return std::nullopt;
  return out;
}

// An unknown colour name gives the same result as a missing one.
std::optional<IconColorMode> read_color(const JsonValue& manifest) {
  static constexpr std::array<std::string_view, 1> keys{"color"};
  const auto fields = group(manifest, keys);
  if (!fields || !(*fields)[0] || (*fields)[0]->is_null()) return std::nullopt;
  const auto index = named(*(*fields)[0], color_names);
  if (!index) return std::nullopt;
  return static_cast<IconColorMode>(*index);
}

// Accepts only a number held as an unsigned integer, so -1, 2.0 and "2" all give nothing.
std::optional<std::uint32_t> read_api_version(const JsonValue& manifest) {
  static constexpr std::array<std::string_view, 1> keys{"apiVersion"};
  const auto fields = group(manifest, keys);
  if (!fields || !(*fields)[0]) return std::nullopt;
  const JsonValue& value = *(*fields)[0];
  if (!value.is_number_unsigned()) return std::nullopt;
  // Read at 64 bits before the range check; 4294967296 cut straight to 32 bits would pass as 0.
  const auto number = value.get<std::uint64_t>();
  if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// The known names of a list member, in enumeration order without repeats; nothing when the manifest
// is no object or the member is no list.
template <class E>
std::optional<std::vector<E>> read_names(const JsonValue& manifest, std::string_view key,
                                         std::span<const std::string_view> names) {
  if (!manifest.is_object()) return std::nullopt;
  const auto member = manifest.find(key);
  if (member == manifest.end() || !member->is_array()) return std::nullopt;
  std::vector<E> out;
  for (const auto& element : *member) {
    // An unknown or malformed element drops out alone and the rest of the list is kept.
    if (const auto index = named(element, names)) out.push_back(static_cast<E>(*index));
  }
  // unique drops only neighbouring repeats, so sorting must come first: linux, windows, linux is
  // 2, 0, 2, then 0, 2, 2, and ends as 0, 2.
  std::ranges::sort(out);
  const auto repeats = std::ranges::unique(out);
  out.erase(repeats.begin(), repeats.end());
  return out;
}

}  // namespace

// The value indexes the table unchecked, so it must be a declared enumerator.
std::string_view as_str(Platform platform) { return platform_names[static_cast<std::size_t>(platform)]; }
std::string_view debug_name(Platform platform) { return platform_debug[static_cast<std::size_t>(platform)]; }
std::string_view as_str(PluginCategory category) { return category_names[static_cast<std::size_t>(category)]; }

PluginMetadata PluginMetadata::from_manifest(const std::optional<JsonValue>& manifest) {
  PluginMetadata out;
  if (!manifest || manifest->is_null()) return out;
  out.common = read_common(*manifest);
  out.min_app_version = read_min_app_version(*manifest);
  out.api_version = read_api_version(*manifest);
  // Stays absent without a list, whereas the categories below fall back to an empty one.
  out.platforms = read_names<Platform>(*manifest, "platforms", platform_names);
  out.categories = read_names<PluginCategory>(*manifest, "categories", category_names).value_or(std::vector<PluginCategory>{});
  return out;
}

IconsetMetadata IconsetMetadata::from_manifest(const std::optional<JsonValue>& manifest) {
  IconsetMetadata out;
  if (!manifest || manifest->is_null()) return out;
  out.common = read_common(*manifest);
  out.min_app_version = read_min_app_version(*manifest);
  out.color = read_color(*manifest);
  return out;
}

}  // namespace korvel::domain
