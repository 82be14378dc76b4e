/*
 * Converts four small enumerations to their names and back, with one name table per type. An
 * enumerator's underlying value is its index in the table, so as_str reads the table directly and
 * the from_str functions search it through one shared template. Each table must therefore list its
 * names in the order of the enum declaration.
 */
#include "domain/enumerations.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

namespace korvel::domain {
namespace {

// A declared size larger than the list would leave empty names at the end, and empty text would
// then match one of them.
constexpr std::array<std::string_view, 6> trigger_names{"every",  "press",  "release",
                                                        "hold",   "repeat", "event"};
constexpr std::array<std::string_view, 3> align_names{"top", "middle", "bottom"};
constexpr std::array<std::string_view, 3> mode_names{"stroke", "fill", "original"};
constexpr std::array<std::string_view, 2> package_names{"plugin", "iconset"};

// The index of the first equal name becomes the enumerator: "hold" is at index 3 of trigger_names
// and gives TriggerType::Hold.
template <class E>
std::expected<E, std::string> parse_name(std::span<const std::string_view> names,
                                         std::string_view type_name, std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::unexpected(fmt::format("unknown {}: '{}'", type_name, text));
}

}  // namespace

// The value must be a declared enumerator, since it is the index. The returned view points at a
// string literal and stays valid.
std::string_view as_str(TriggerType value) { return trigger_names[static_cast<std::size_t>(value)]; }
std::string_view as_str(TextAlign value) { return align_names[static_cast<std::size_t>(value)]; }
std::string_view as_str(IconColorMode value) { return mode_names[static_cast<std::size_t>(value)]; }
std::string_view as_str(PackageType value) { return package_names[static_cast<std::size_t>(value)]; }

std::expected<TriggerType, std::string> trigger_type_from_str(std::string_view text) {
  return parse_name<TriggerType>(trigger_names, "TriggerType", text);
}
std::expected<TextAlign, std::string> text_align_from_str(std::string_view text) {
  return parse_name<TextAlign>(align_names, "TextAlign", text);
}
std::expected<IconColorMode, std::string> icon_color_mode_from_str(std::string_view text) {
  return parse_name<IconColorMode>(mode_names, "IconColorMode", text);
}
std::expected<PackageType, std::string> package_type_from_str(std::string_view text) {
  return parse_name<PackageType>(package_names, "PackageType", text);
}

}  // namespace korvel::domain
