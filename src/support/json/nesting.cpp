/*
 * Scans the text once, tracking only the bracket depth and whether it is inside a string, and
 * stops at the first bracket past the limit.
 */
#include "support/json/nesting.hpp"

namespace korvel::support::json {

bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 is ignored; the unsigned depth would wrap.
      --depth;
    }
  }
  return false;
}

}  // namespace korvel::support::json
