#pragma once
// Whether a folder is an acceptable iconset before it is served from a developer's folder or
// installed from the marketplace: a flat icons/ folder of kebab-case names with supported
// extensions, content that matches the extension, SVG without script, event handlers, declarations,
// foreign objects or outside references, and bounded sizes. Every check answers success or the one
// message of the first rule that failed; nothing is logged or touched.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::packages::iconset {

inline constexpr std::uint64_t max_icon_bytes = 512 * 1024;
inline constexpr std::uint64_t max_icon_count = 5000;
inline constexpr std::uint64_t max_iconset_bytes = 20 * 1024 * 1024;

using Check = std::expected<void, std::string>;

// `starting_total` counts towards the total size; with `skip_hidden` names starting with "." are
// passed over untested and uncounted.
Check validate_iconset(const std::filesystem::path& icons_folder, std::uint64_t starting_total, bool skip_hidden);

// A development link's source folder: its manifest must declare type "iconset" and the package id as
// its name, then its icons/ is validated with hidden entries skipped.
Check check_iconset_folder(const std::filesystem::path& source_folder, std::string_view package_id);

// An extracted marketplace package: only icons/, README.md, CHANGELOG.md, manifest.json and LICENSE*
// at its top, whose sizes count towards the total; hidden entries are not skipped.
Check validate_staged(const std::filesystem::path& staged_folder);

// The SVG rules on one file's content; the reason text when it fails ("is not a UTF-8 SVG", ...).
std::expected<void, std::string> check_svg(std::string_view content);

// A kebab-case stem and a supported lower-case extension; the stem when the name is valid.
std::optional<std::string_view> icon_stem(std::string_view file_name);

}  // namespace korvel::packages::iconset
