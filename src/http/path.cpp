/*
 * Turns a request path into an existing file below a root folder, or into nothing. resolve_inside
 * splits the raw text, decodes and checks each segment, joins the rest to the canonical root, and
 * lets is_within judge the result once links are followed.
 */
#include "http/path.hpp"

#include <system_error>

#include "support/text/unicode.hpp"

namespace korvel::http {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool safe_segment(std::string_view segment) {
  if (!support::text::is_valid_utf8(segment)) return false;
  // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before it.
  return segment.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%41" becomes "A", while a cut-off "%4" stays. Output is not scanned again, so "%2541" gives
    // "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(path.substr(start));
      break;
    }
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A root given with a trailing separator ends in an empty element.
    if (r->empty() && std::next(r) == root.end()) break;
    // Whole elements are compared, so "/srv/www2" is not within "/srv/www" although the text
    // starts alike.
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<Resolved> resolve_inside(const fs::path& root, std::string_view relative,
                                       const ResolveOptions& options) {
  Resolved resolved;
  resolved.trailing_slash = relative.empty() || relative.back() == '/';
  for (std::string_view raw : path_segments(relative)) {
    // Decoding follows the split: "%2F" cannot add a separator and is refused as a slash, and
    // "%2e%2e" is caught as "..".
    std::string segment = percent_decode(raw);
    if (!safe_segment(segment) || segment == "..") return std::nullopt;
    if (segment.empty() || segment == ".") continue;
    if (options.hide_dot_files && segment.front() == '.') return std::nullopt;
    resolved.segments.push_back(std::move(segment));
  }

  std::error_code ec;
  fs::path base = root;
  std::size_t first = 0;
  if (options.entries_are_roots) {
    if (resolved.segments.empty()) return std::nullopt;
    // Canonicalising the entry itself makes a linked folder's real location the root for the check
    // below.
    base /= resolved.segments.front();
    first = 1;
  }
  const fs::path canonical_root = fs::canonical(base, ec);
  if (ec) return std::nullopt;

  fs::path candidate = canonical_root;
  for (std::size_t i = first; i < resolved.segments.size(); ++i) candidate /= resolved.segments[i];
  fs::path canonical = fs::canonical(candidate, ec);
  // The segment checks cannot see links; this refuses one that leads out of the root.
  if (ec || !is_within(canonical, canonical_root)) return std::nullopt;
  resolved.path = std::move(canonical);
  return resolved;
}

}  // namespace korvel::http
