#pragma once
// Request paths: percent-decoding and resolving a request path to a file inside a root folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::http {

// Decodes every %XX (two hexadecimal digits) once; a "%" not followed by two hexadecimal digits is
// kept as it is. "+" stays "+".
std::string percent_decode(std::string_view text);

// The segments of an absolute path: "/a/b/" gives "a", "b", "".
std::vector<std::string_view> path_segments(std::string_view path);

struct ResolveOptions {
  // No segment may start with "." (hidden files and folders).
  bool hide_dot_files = false;
  // Each first-level entry of the root is a root of its own (it may be a link to a folder elsewhere,
  // as development-link mounts are): the rest of the path must stay inside that entry.
  bool entries_are_roots = false;
};

struct Resolved {
  std::filesystem::path path;    // canonical, inside its root
  std::vector<std::string> segments;  // the decoded segments that led there
  bool trailing_slash = false;   // the request path ended with "/" (or was empty)
};

// Resolves `relative` (the request path below the mount point, "/x/y" or "") against `root`. Each
// segment is percent-decoded once and must be valid UTF-8 and hold no "/", "\" or NUL; ".." is
// refused, "." and empty segments are skipped. The existing target is canonicalised (links followed)
// and must lie inside the canonical root. Nothing when any rule fails or nothing exists there.
std::optional<Resolved> resolve_inside(const std::filesystem::path& root, std::string_view relative,
                                       const ResolveOptions& options = {});

// True when `path` is `root` or lies below it (both canonical).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace korvel::http
