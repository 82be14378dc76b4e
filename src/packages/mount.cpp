/*
 * Implements the mount and path helpers over std::filesystem, reporting file-system errors through
 * error codes and keeping no state. file_inside judges the text with is_plain_relative before it
 * touches the disk, and canonicalize_source_path passes its result through lossy_name, so that the
 * text it returns is valid UTF-8.
 */
#include "packages/mount.hpp"

#include <algorithm>
#include <optional>

#include "support/files.hpp"
#include "support/log/log.hpp"
#include "support/text/unicode.hpp"

namespace korvel::packages {

namespace fs = std::filesystem;

void remove_stale_mount(const fs::path& path) {
  std::error_code error;
  // symlink_status also finds a dangling link, which status would report as missing and so leave
  // in the way of a new mount.
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::exists(status)) return;
  if (fs::is_directory(status)) {
    fs::remove_all(path, error);
  } else {
    fs::remove(path, error);
  }
  if (error) {
    KLOG(warn, "packages::mount", "Failed to remove stale Development Link mount",
         {{"path", path.string()}, {"error", error.message()}});
  }
}

domain::Result<std::string> canonicalize_source_path(std::string_view path, std::string_view label) {
  std::error_code error;
  const fs::path canonical = fs::canonical(fs::path(std::string(path)), error);
  if (error) {
    return std::unexpected(domain::DomainError::invalid_development_link(
        std::string(label) + " path is not accessible: " + std::string(path) + ": " + error.message()));
  }
  return lossy_name(canonical);
}

bool is_plain_relative(std::string_view text) {
  if (text.empty()) return true;
  if (text.front() == '/' || text.front() == '\\') return false;
  const auto letter = static_cast<unsigned char>(text.front());
  // Setting bit 0x20 folds ASCII case: 'C' (0x43) becomes 'c' (0x63), so "C:x" is refused, while
  // "1:x" passes.
  if (text.size() >= 2 && text[1] == ':' && ((letter | 0x20) >= 'a' && (letter | 0x20) <= 'z')) return false;
  // Components split at either separator, so "a\..\b" is judged the way every system would read it.
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find_first_of("/\\", start);
    const auto part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

std::optional<fs::path> file_inside(const fs::path& folder, std::string_view relative) {
  if (!is_plain_relative(relative)) return std::nullopt;
  const fs::path joined = folder / fs::path(std::string(relative));
  std::error_code error;
  // An empty path counts as plain but stops here, because a folder is no regular file.
  if (!fs::is_regular_file(joined, error) || !support::files::resolves_inside(folder, joined)) return std::nullopt;
  return joined;
}

std::string lossy_name(const fs::path& name) {
  const std::string& raw = name.native();
  if (support::text::is_valid_utf8(raw)) return raw;
  // Replace each byte that does not start a valid sequence.
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes; a stray 0x80 gives 0 and is
    // replaced alone.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length != 0 && i + length <= raw.size() && support::text::is_valid_utf8(std::string_view(raw).substr(i, length))) {
      out.append(raw, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace korvel::packages
