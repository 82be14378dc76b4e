#pragma once
// File-system helpers shared by the package catalogs: clearing one entry of a mount folder, making a
// developer's folder path canonical, and keeping manifest paths inside their package folder (the
// containment itself and the reading of files are support/files.hpp's).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "domain/result.hpp"

namespace korvel::packages {

// Removes whatever is at `path`, judged by the entry itself (links are not followed): a real
// directory with everything in it, anything else (file, symbolic link) as itself, so a link's target
// is never entered. Nothing there: nothing happens. A failure is logged, never returned.
void remove_stale_mount(const std::filesystem::path& path);

// The canonical absolute form of `path` (every link resolved; it must exist) as text, or
// InvalidDevelopmentLink "<label> path is not accessible: <path>: <system text>".
domain::Result<std::string> canonicalize_source_path(std::string_view path, std::string_view label);

// A path as a manifest writes it, usable only as a relative path below its package folder: not
// absolute, no root or drive prefix, no leading separator, no ".." component.
bool is_plain_relative(std::string_view path);

// `folder` joined with the plain relative `relative`, when that names an existing regular file whose
// canonical path lies inside the canonical `folder` (so a link inside the package cannot lead out).
std::optional<std::filesystem::path> file_inside(const std::filesystem::path& folder, std::string_view relative);

// A file name as text, with what cannot be represented replaced by U+FFFD.
std::string lossy_name(const std::filesystem::path& name);

}  // namespace korvel::packages
