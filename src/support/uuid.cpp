/*
 * Makes random version 4 uuids and checks or normalises uuid text. Both generators end in the same
 * formatter, which stamps the version and variant bits into 16 random bytes and writes them as
 * hex; they differ in how often they ask for random bytes. The batch generator keeps a buffer and
 * a count of the uuids taken from it, so each call to it changes its state. The two text functions
 * work on their own: one accepts only the canonical form, the other turns four written forms into
 * it.
 */
#include "support/uuid.hpp"

#include <array>
#include <span>

#include "support/random.hpp"

namespace korvel::support {

namespace {

// The version 4 uuid made of 16 random bytes.
std::string format_uuid_v4(std::span<unsigned char, 16> bytes) {
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10, so 0xff turns into
  // 0x4f and 0xbf. The caller's bytes are changed in place.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);

  const std::span<const unsigned char> all(bytes);
  std::string out;
  out.reserve(36);
  append_lower_hex(out, all.first(4));
  out.push_back('-');
  append_lower_hex(out, all.subspan(4, 2));
  out.push_back('-');
  append_lower_hex(out, all.subspan(6, 2));
  out.push_back('-');
  append_lower_hex(out, all.subspan(8, 2));
  out.push_back('-');
  append_lower_hex(out, all.subspan(10));
  return out;
}

}  // namespace

std::string new_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  random_bytes(bytes);
  return format_uuid_v4(bytes);
}

std::string UuidBatch::next() {
  // The count starts at `batch`, so the first call fills the buffer.
  if (used_ == batch) {
    random_bytes(bytes_);
    used_ = 0;
  }
  // The third uuid, with used_ at 2, takes bytes 32 to 47.
  const std::span<unsigned char, 16> bytes(bytes_.data() + 16 * used_, 16);
  ++used_;
  return format_uuid_v4(bytes);
}

bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace korvel::support

namespace korvel::support {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower_hex(char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::expected<std::string, std::string> parse_uuid(std::string_view text) {
  std::string_view body = text;
  // The length alone picks the form: 45 is the 9 characters of the prefix plus 36, and 38 is 36
  // plus two braces.
  if (text.size() == 45) {
    constexpr std::string_view prefix = "urn:uuid:";
    if (!text.starts_with(prefix)) return std::unexpected(std::string("expected the prefix urn:uuid:"));
    body = text.substr(prefix.size());
  } else if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::unexpected(std::string("expected braces"));
    body = text.substr(1, 36);
  } else if (text.size() != 32 && text.size() != 36) {
    return std::unexpected("invalid length: expected 32, 36, 38 or 45 characters, found " +
                           std::to_string(text.size()));
  }
  std::string digits;
  digits.reserve(32);
  const bool hyphenated = body.size() == 36;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return std::unexpected("expected `-` at position " + std::to_string(i + 1));
      continue;
    }
    if (!is_hex(c)) return std::unexpected("invalid character at position " + std::to_string(i + 1));
    digits += lower_hex(c);
  }
  // Exactly 32 digits are left here, whichever form came in, so no cut can fall outside the
  // string.
  return digits.substr(0, 8) + '-' + digits.substr(8, 4) + '-' + digits.substr(12, 4) + '-' + digits.substr(16, 4) +
         '-' + digits.substr(20);
}

}  // namespace korvel::support
