#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace korvel::support {

// A random (version 4) uuid, lower-case and hyphenated: xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx.
std::string new_uuid_v4();

// Random (version 4) uuids for a caller that makes many at once: the random bytes of the next
// `batch` uuids are drawn in one request to the generator instead of one request each; each uuid
// is made of bytes no other uuid uses.
class UuidBatch {
 public:
  static constexpr std::size_t batch = 256;
  std::string next();

 private:
  std::array<unsigned char, 16 * batch> bytes_{};
  std::size_t used_ = batch;
};

// True for exactly the lower-case hyphenated form of any uuid (36 characters, hyphens at 8, 13, 18 and 23,
// lower-case hexadecimal digits elsewhere). Used where a uuid from outside becomes part of a file name.
bool is_canonical_uuid(std::string_view text);


// A UUID in any of its four written forms (32 hex digits; 8-4-4-4-12 with hyphens; that form in
// braces; that form after "urn:uuid:"), digits in either case, as the lower-case hyphenated text.
// The error says what is wrong with the text.
std::expected<std::string, std::string> parse_uuid(std::string_view text);

}  // namespace korvel::support
