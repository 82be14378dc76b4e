#pragma once
// Small zip archives written by libzip in memory, for tests that read archives from outside.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::test {

struct ZipFixtureEntry {
  ZipFixtureEntry(std::string entry_name, std::string entry_content, bool store = false,
                  std::optional<std::uint32_t> mode = std::nullopt)
      : name(std::move(entry_name)), content(std::move(entry_content)), stored(store), unix_mode(mode) {}

  std::string name;
  std::string content;
  bool stored = false;                      // no compression (Deflate otherwise)
  std::optional<std::uint32_t> unix_mode;   // recorded as a Unix host's mode when given
};

// The bytes of an archive holding the entries in this order.
std::string make_zip(const std::vector<ZipFixtureEntry>& entries);

// The bytes with every occurrence of `from` replaced by `to` (same length), e.g. to give two entries
// one name after libzip refused to write that.
std::string patch_bytes(std::string bytes, std::string_view from, std::string_view to);

// The bytes with the declared inflated size of every entry whose name begins with `prefix`, in its
// local header and in the central directory alike, set to `claimed`: an archive that understates
// what it inflates to.
std::string understate_sizes(std::string bytes, std::uint32_t claimed, std::string_view prefix = "");

// The bytes with every record of the central directory pointing at the first entry's local header:
// entries that overlap in the file.
std::string overlap_entries(std::string bytes);

}  // namespace korvel::test
