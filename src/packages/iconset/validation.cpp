/*
 * Decides whether a folder holds an acceptable set of icons. Two ways lead to the same icon check:
 * one first reads the manifest of a linked folder, the other first tests the top level of an
 * unpacked package and hands on the bytes it counted there. The icon check takes the entries in
 * name order, tests the name, reads the content under a cap and compares it with the extension.
 * SVG content is searched as lower-cased text, not parsed as XML, so a forbidden piece counts
 * wherever it stands, even in a comment.
 */
#include "packages/iconset/validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <vector>

#include "packages/mount.hpp"
#include "support/files.hpp"
#include "support/json/parse.hpp"
#include "support/text/unicode.hpp"

namespace korvel::packages::iconset {

namespace fs = std::filesystem;

namespace {

// The extension is compared with file names exactly as written here; the other text appears in
// messages.
struct Format {
  std::string_view extension;
  std::string_view shown;
};

// icon_stem() accepts these extensions without folding case, so "home.PNG" is refused. Each one
// but "svg" also needs a branch in content_fits(), which answers false for an extension it does
// not know.
constexpr std::array<Format, 6> formats{{{"svg", "SVG"},
                                         {"png", "PNG"},
                                         {"jpg", "JPG"},
                                         {"jpeg", "JPEG"},
                                         {"gif", "GIF"},
                                         {"webp", "WEBP"}}};

std::unexpected<std::string> refuse(std::string message) { return std::unexpected(std::move(message)); }

// The entries of a folder with their names, in byte order of the names.
std::expected<std::vector<fs::directory_entry>, std::string> entries_of(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return refuse(error.message());
  std::vector<fs::directory_entry> out;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return refuse(error.message());
    out.push_back(*it);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without running
  // its body again. This test is what keeps a partly read folder from passing as a complete one.
  if (error) return refuse(error.message());
  // Directory order is unspecified. Sorting makes the same folder give the same first message each
  // time.
  std::ranges::sort(out, [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return out;
}

bool starts_with_bytes(std::string_view content, std::size_t offset, std::string_view magic) {
  // The size is tested first because substr() throws when the offset lies past the end.
  return content.size() >= offset + magic.size() && content.substr(offset, magic.size()) == magic;
}

bool content_fits(std::string_view extension, std::string_view content) {
  using namespace std::string_view_literals;
  if (extension == "png") return starts_with_bytes(content, 0, "\x89PNG\r\n\x1a\n"sv);
  if (extension == "jpg" || extension == "jpeg") return starts_with_bytes(content, 0, "\xFF\xD8\xFF"sv);
  if (extension == "gif") return starts_with_bytes(content, 0, "GIF87a") || starts_with_bytes(content, 0, "GIF89a");
  // A RIFF file has its size in bytes 4 to 7, so the two marks are compared on either side of
  // them: "RIFF" at 0 and "WEBP" at 8, which takes 12 bytes.
  if (extension == "webp") return content.size() >= 12 && starts_with_bytes(content, 0, "RIFF") && starts_with_bytes(content, 8, "WEBP");
  return false;
}

// The white space the event-handler rule looks for: tab, line feed, form feed, carriage return, space.
bool attribute_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Expects lower-cased text. In " onload =" the space and "on" match, "load" is the run of letters,
// the next space is skipped and "=" gives true. In " one two=" the run "e" is followed by "t", so
// the search goes on.
bool has_event_handler(std::string_view text) {
  // The bound keeps text[i + 1] to text[i + 3] inside the text.
  for (std::size_t i = 0; i + 3 < text.size(); ++i) {
    if (!attribute_space(text[i]) || text[i + 1] != 'o' || text[i + 2] != 'n') continue;
    std::size_t j = i + 3;
    const std::size_t letters = j;
    while (j < text.size() && text[j] >= 'a' && text[j] <= 'z') ++j;
    // "on" must be followed by at least one letter, so " on=" is no match.
    if (j == letters) continue;
    while (j < text.size() && attribute_space(text[j])) ++j;
    if (j < text.size() && text[j] == '=') return true;
  }
  return false;
}

// The position of the first character at or after `at` that is not Unicode white space.
std::size_t skip_space(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  const std::string_view trimmed = support::text::trim(rest);
  // The offset is a difference of pointers, so it relies on trim() giving a view into the same
  // characters. When only white space is left, the answer is the size of the text, which callers
  // test for.
  return trimmed.empty() ? text.size() : at + static_cast<std::size_t>(trimmed.data() - rest.data());
}

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return text;
}

// Collects what href attributes and url(...) point to: href = "#a" and url('#g') give "#a" and
// "#g". "xlink:href" is found as well, since the search is for the bare word. The results are
// views into the text, which must outlive them.
std::vector<std::string_view> references(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = text.find("href"); at != std::string_view::npos; at = text.find("href", at + 1)) {
    std::size_t i = skip_space(text, at + 4);
    // The equals sign is optional here, so a quoted value straight after href is collected too.
    if (i < text.size() && text[i] == '=') i = skip_space(text, i + 1);
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
    const std::size_t close = text.find(text[i], i + 1);
    if (close == std::string_view::npos) continue;
    out.push_back(support::text::trim(text.substr(i + 1, close - i - 1)));
  }
  for (std::size_t at = text.find("url("); at != std::string_view::npos; at = text.find("url(", at + 1)) {
    const std::size_t close = text.find(')', at + 4);
    if (close == std::string_view::npos) continue;
    // Trimmed twice, since white space can stand both outside and inside the quotes.
    out.push_back(support::text::trim(trim_quotes(support::text::trim(text.substr(at + 4, close - at - 4)))));
  }
  return out;
}

// With a repeated key the last member counts. A value that is not an object gives null, just like
// an absent key, so callers need one test for both.
const support::json::Value* last_member(const support::json::Value& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const support::json::Value* found = nullptr;
  for (const auto& member : value.object()) {
    if (member.key == key) found = &member.value;
  }
  return found;
}

}  // namespace

std::optional<std::string_view> icon_stem(std::string_view file_name) {
  // The last dot splits the name. In "a.b.svg" the stem is "a.b", and its dot is then refused
  // below.
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = file_name.substr(dot + 1);
  if (std::ranges::none_of(formats, [&](const Format& format) { return format.extension == extension; })) {
    return std::nullopt;
  }
  const std::string_view stem = file_name.substr(0, dot);
  // True while the last character read is a letter or digit. A dash needs it and clears it, so
  // "arrow-left" passes, "-a" and "a--b" fail at the dash, and "a-" or an empty stem fails after
  // the loop.
  bool group_open = false;
  for (const char c : stem) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      group_open = true;
    } else if (c == '-' && group_open) {
      group_open = false;
    } else {
      return std::nullopt;
    }
  }
  if (!group_open) return std::nullopt;
  return stem;
}

std::expected<void, std::string> check_svg(std::string_view content) {
  if (!support::text::is_valid_utf8(content)) return refuse("is not a UTF-8 SVG");
  std::string lower(content);
  // Only ASCII letters change, so multi-byte characters stay whole and the later searches need
  // just one spelling.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The tag may stand anywhere, since an XML declaration or a comment can come before it.
  if (lower.find("<svg") == std::string::npos) return refuse("is not an SVG image");
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> forbidden{{
      {"<script", "contains a <script> element"},
      {"<foreignobject", "contains a <foreignObject> element"},
      {"<!doctype", "contains a DOCTYPE declaration"},
      {"<!entity", "contains an entity declaration"},
      {"javascript:", "contains a javascript: URL"},
  }};
  for (const auto& [text, reason] : forbidden) {
    if (lower.find(text) != std::string::npos) return refuse(std::string(reason));
  }
  if (has_event_handler(lower)) return refuse("contains an event-handler attribute (on\xE2\x80\xA6=)");
  for (const std::string_view reference : references(lower)) {
    // An empty target is refused along with the outside ones, so href="" fails. The message shows
    // the reference in lower case, as it was searched.
    if (reference.empty() || reference.front() != '#') {
      return refuse(fmt::format("references '{}' outside itself; only in-document references ('#id') are allowed",
                                reference));
    }
  }
  return {};
}

Check validate_iconset(const fs::path& icons_folder, std::uint64_t starting_total, bool skip_hidden) {
  std::error_code error;
  // A failed query also answers false, so an unreadable path gets the same message as an absent
  // one.
  if (!fs::is_directory(icons_folder, error)) return refuse("the iconset has no icons/ folder");
  auto entries = entries_of(icons_folder);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::uint64_t count = 0;
  std::uint64_t total = starting_total;
  std::set<std::string, std::less<>> stems;
  for (const auto& entry : *entries) {
    const std::string name = lossy_name(entry.path().filename());
    if (skip_hidden && name.starts_with('.')) continue;
    const std::string label = "icons/" + name;
    // is_regular_file() follows links, so a link to a regular file passes the first test and needs
    // the second.
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) {
      return refuse(fmt::format("'{}' is not a file; icons/ must be flat", label));
    }
    const auto stem = icon_stem(name);
    if (!stem) return refuse(fmt::format("'{}' is not a kebab-case icon name with a supported extension", label));
    // The extension is not part of the key: "home.png" and "home.svg" clash, and the second in
    // name order is the one reported.
    if (!stems.emplace(*stem).second) return refuse(fmt::format("'{}' shares its name with another icon", label));
    // The read refuses a file past the cap, so the size needs no call of its own.
    auto content = support::files::read_whole_file(entry.path(), max_icon_bytes);
    if (!content && content.error() == std::errc::file_too_large) {
      return refuse(fmt::format("'{}' is larger than {} KB", label, max_icon_bytes / 1024));
    }
    if (!content) return std::unexpected(content.error().message());
    const std::uint64_t size = content->size();
    // A dot is sure to be there, since icon_stem() accepted the name.
    const std::string_view extension = std::string_view(name).substr(name.rfind('.') + 1);
    if (extension == "svg") {
      if (auto svg = check_svg(*content); !svg) return refuse(fmt::format("'{}' {}", label, svg.error()));
    } else if (!content_fits(extension, *content)) {
      // The search finds an entry, because icon_stem() let through only extensions from this
      // table.
      const auto* format = std::ranges::find(formats, extension, &Format::extension);
      return refuse(fmt::format("'{}' is not a {} image", label, format->shown));
    }
    ++count;
    total += size;
  }
  if (count == 0) return refuse("the iconset holds no icons");
  // The bounds themselves are allowed: 5000 icons pass and 5001 fail, and 20971520 bytes pass
  // while one more fails. Both are tested after the loop, so a bad icon is reported before a set
  // that is too large.
  if (count > max_icon_count) return refuse(fmt::format("the iconset holds more than {} icons", max_icon_count));
  if (total > max_iconset_bytes) {
    return refuse(fmt::format("the iconset is larger than {} MB", max_iconset_bytes / (1024 * 1024)));
  }
  return {};
}

Check check_iconset_folder(const fs::path& source_folder, std::string_view package_id) {
  std::error_code error;
  if (!fs::is_directory(source_folder, error)) {
    return refuse("iconset source folder does not exist: " + source_folder.string());
  }
  const fs::path manifest_path = source_folder / "manifest.json";
  auto text = support::files::read_whole_file(manifest_path, support::files::max_document_bytes);
  if (!text) return refuse(fmt::format("cannot read {}: {}", manifest_path.string(), text.error().message()));
  auto manifest = support::json::parse(*text);
  if (!manifest) return refuse("invalid manifest.json: " + manifest.error().to_string());
  // A manifest whose root is not an object ends here too, with the same message.
  const auto* type = last_member(*manifest, "type");
  if (!type || !type->is_string() || type->string() != "iconset") {
    return refuse("manifest.json does not declare type \"iconset\"");
  }
  const auto* name = last_member(*manifest, "name");
  const std::string_view declared = name && name->is_string() ? std::string_view(name->string()) : std::string_view();
  // The presence of the name is tested apart from its text: a missing name reads as empty and
  // would otherwise match an empty package id.
  if (!name || !name->is_string() || declared != package_id) {
    return refuse(fmt::format("manifest name '{}' does not match package id '{}'", declared, package_id));
  }
  // Starts at 0, so the manifest and whatever else lies beside icons/ do not count towards the
  // size.
  return validate_iconset(source_folder / "icons", 0, true);
}

Check validate_staged(const fs::path& staged_folder) {
  auto entries = entries_of(staged_folder);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::uint64_t total = 0;
  for (const auto& entry : *entries) {
    const std::string name = lossy_name(entry.path().filename());
    std::error_code error;
    // Does not follow links, so a symlink named README.md is neither a folder nor a regular file
    // here and is refused.
    const fs::file_status status = entry.symlink_status(error);
    if (error) return refuse(error.message());
    bool allowed = false;
    if (fs::is_directory(status)) {
      allowed = name == "icons";
    } else if (fs::is_regular_file(status)) {
      // LICENSE is a prefix, so LICENSE.txt and LICENSE-MIT pass; the other names must match
      // exactly, case included.
      allowed = name == "README.md" || name == "CHANGELOG.md" || name == "manifest.json" || name.starts_with("LICENSE");
      if (allowed) {
        total += entry.file_size(error);
        if (error) return refuse(error.message());
      }
    }
    if (!allowed) return refuse(fmt::format("'{}' does not belong in an iconset", name));
  }
  // The loop above does not notice an absent icons/ folder; this call refuses it. The bytes
  // counted so far go in as the starting total, so top-level files and icons share one limit.
  return validate_iconset(staged_folder / "icons", total, false);
}

}  // namespace korvel::packages::iconset
