#pragma once
// Compact JSON writing: string literals, numbers in the shortest form that reads back the same, and
// whole values.

#include <string>
#include <string_view>

#include "support/json/value.hpp"

namespace korvel::support::json {

// Appends `text` as a JSON string literal: `"` and `\` are escaped with a backslash; U+0008, U+0009,
// U+000A, U+000C and U+000D become \b \t \n \f \r; the other characters below U+0020 become \u00xx
// in lower-case hex; everything else ("/", U+007F and all non-ASCII bytes included) is copied as it is.
void write_string(std::string& out, std::string_view text);

// The shortest decimal text that reads back as the same double. Plain notation, always with a
// fractional part, when 1e-5 <= |x| < 1e16 ("5.0", "0.1", "0.00001", "123456.789"); otherwise the
// significant digits with a point after the first when there are several, "e" and the exponent
// ("1e16", "1e-6", "1.5e-7", "-1.2e-9"). Zero is "0.0", negative zero "-0.0".
// JSON has no text for NaN or the infinities: they give "null", so a writer never produces an
// unreadable document. Callers for whom such a number is an error check it before.
std::string format_f64(double x);
void write_f64(std::string& out, double x);

enum class MemberOrder {
  // Members in ascending byte order of their keys, each key once, the last of repeated keys winning:
  // the form of carried JSON values.
  sorted,
  // Members as they are held, repeated keys included.
  document,
};

struct WriteOptions {
  MemberOrder member_order = MemberOrder::sorted;
};

// Appends `value` compactly: no white space between tokens, integers in decimal, floats through
// format_f64. Recurses once per nesting level.
void write_value(std::string& out, const Value& value, WriteOptions options = {});
std::string to_text(const Value& value, WriteOptions options = {});

// Whether every number in `value` has a JSON text: false when a float in it, at any level, is NaN or
// infinite (write_value would put null there). Parsed values are always writable; values built in
// code may not be.
bool writable(const Value& value);

}  // namespace korvel::support::json
