#pragma once
// The desktop front-end compiled into the program: every file of its build Brotli-compressed under
// its key (the file's path with a leading "/", "/index.html"), in ascending key order, and the
// script-source hashes of its JavaScript files for the content-security policy. The table is static
// data: a lookup allocates nothing, and each get decompresses the whole entry into a new buffer.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::desktop::context {

struct ContentSecurityHash {
  enum class Kind { script, style };
  Kind kind = Kind::script;
  // "'sha256-<padded base64 of the digest>'"
  std::string_view text;
};

struct EmbeddedAsset {
  std::string_view key;
  std::string_view compressed;
  std::size_t size = 0;  // of the file itself
};

class EmbeddedAssetTable {
 public:
  // `assets` in ascending key order.
  constexpr EmbeddedAssetTable(std::span<const EmbeddedAsset> assets, std::span<const ContentSecurityHash> hashes)
      : assets_(assets), global_hashes_(hashes) {}

  // The file's bytes, decompressed; nothing for a key that is not in the table.
  std::optional<std::string> get(std::string_view key) const;
  // Every entry in stored order, still compressed.
  std::span<const EmbeddedAsset> list() const { return assets_; }
  // The hashes of every page followed by the page's own; no page has hashes of its own.
  std::vector<ContentSecurityHash> csp_hashes(std::string_view page_key) const;

 private:
  std::span<const EmbeddedAsset> assets_;
  std::span<const ContentSecurityHash> global_hashes_;
};

// The table built from the front-end when the program was built (a placeholder page until the
// front-end exists).
EmbeddedAssetTable embedded_asset_table();

}  // namespace korvel::desktop::context
