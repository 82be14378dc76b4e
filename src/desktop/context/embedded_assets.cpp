/*
 * Looks up front-end files in the compiled-in table by key, decompresses them on request, and
 * hands out the table's content-security hashes.
 */
#include "desktop/context/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace korvel::desktop::context {

std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
  // The binary search needs the ascending key order. It stops at the first key not below the
  // wanted one, hence the equality test that follows.
  const auto found = std::lower_bound(assets_.begin(), assets_.end(), key,
                                      [](const EmbeddedAsset& asset, std::string_view k) { return asset.key < k; });
  if (found == assets_.end() || found->key != key) return std::nullopt;
  std::string bytes(found->size, '\0');
  // Goes in as the buffer's capacity and comes out as the number of bytes written.
  std::size_t size = bytes.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(found->compressed.size(), reinterpret_cast<const std::uint8_t*>(found->compressed.data()),
                              &size, reinterpret_cast<std::uint8_t*>(bytes.data()));
  // The table is made by the build from the same bytes; a mismatch is a broken build.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != found->size) return std::nullopt;
  return bytes;
}

std::vector<ContentSecurityHash> EmbeddedAssetTable::csp_hashes(std::string_view) const {
  return {global_hashes_.begin(), global_hashes_.end()};
}

}  // namespace korvel::desktop::context
