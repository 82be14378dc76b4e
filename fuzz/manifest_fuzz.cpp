#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "packages/manifest/manifest_reader.hpp"

using namespace korvel::packages::manifest;

namespace {

template <class Read>
void expect_reason(const Read& read, std::string_view text) {
  if (!read && read.error().message.empty()) {
    korvel::fuzz::fail("a manifest refused without a text", text);
  }
}

}  // namespace

// A package's manifest.json comes with the package, from anyone: both kinds of manifest and the
// name read for a package whose manifest could not be read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  expect_reason(parse_plugin_manifest(text), text);
  expect_reason(parse_iconset_manifest(text), text);
  (void)declared_name(text);
  return 0;
}
