#include "support/uuid.hpp"

#include <array>
#include <span>

#include "support/random.hpp"

namespace korvel::support {

std::string new_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  random_bytes(bytes);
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
