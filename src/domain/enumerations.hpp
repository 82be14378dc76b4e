#pragma once
// Small enumerations read from the database, from settings and from package metadata. Each is written
// with its lower-case name; reading accepts exactly those names (case-sensitive, untrimmed) and fails
// with a plain text that the caller decides what to do with.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvel::domain {

// What fires an item's action list; the values are the stored codes.
enum class TriggerType : std::uint8_t { Every, Press, Release, Hold, Repeat, Event };

// Vertical alignment of an item's title.
enum class TextAlign : std::uint8_t { Top, Middle, Bottom };

// How an icon is coloured.
enum class IconColorMode : std::uint8_t { Stroke, Fill, Original };

// The kind of a marketplace package.
enum class PackageType : std::uint8_t { Plugin, Iconset };

// The names, which are also the display texts: "press", "middle", "stroke", "plugin", ...
std::string_view as_str(TriggerType value);
std::string_view as_str(TextAlign value);
std::string_view as_str(IconColorMode value);
std::string_view as_str(PackageType value);

// Failures read "unknown TriggerType: '<text>'", and likewise for the others.
std::expected<TriggerType, std::string> trigger_type_from_str(std::string_view text);
std::expected<TextAlign, std::string> text_align_from_str(std::string_view text);
std::expected<IconColorMode, std::string> icon_color_mode_from_str(std::string_view text);
std::expected<PackageType, std::string> package_type_from_str(std::string_view text);

}  // namespace korvel::domain
