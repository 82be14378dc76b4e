/*
 * Turns a value tree into compact JSON by appending to the caller's string, whose earlier content
 * stays. `write_value` picks the form by kind and comes back to itself for array elements and,
 * through `write_object` and `write_member`, for object members, passing the same options down.
 * Keys and string values share one escaping routine. A non-finite float is written as null without
 * any report, so `writable` is a separate walk for callers who must know beforehand.
 */
#include "support/json/write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvel::support::json {

namespace {

// The multiplication repeats `c` in all eight bytes: 0x20 gives 0x2020202020202020.
constexpr std::uint64_t every_byte(unsigned char c) { return 0x0101010101010101ull * c; }

// True when one of the eight bytes in `word` is a control character, '"' or '\\'. Each test flags a
// byte's high bit; a flag can spill only into bytes above one that is really flagged, so "any" is exact.
// Bytes from 0x80 up are never flagged.
constexpr bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t high = every_byte(0x80);
  // Subtracting 1 from a zero byte borrows and sets its high bit; `& ~v` drops bytes that had the
  // high bit already.
  const auto zero_in = [](std::uint64_t v) { return (v - every_byte(0x01)) & ~v & high; };
  // 0x1F - 0x20 wraps to 0xFF and is flagged, 0x20 gives 0 and is not; 0xA0 gives 0x80 but is
  // masked out by `~word`.
  const std::uint64_t below_space = (word - every_byte(0x20)) & ~word & high;
  // The xor turns a byte equal to the sought character into zero, which is what `zero_in` finds.
  return (below_space | zero_in(word ^ every_byte('"')) | zero_in(word ^ every_byte('\\'))) != 0;
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  // Room for the text and its two quotes, enough when nothing needs escaping; escapes may still
  // grow the string.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes copied as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain text is passed over eight bytes at a time.
    while (text.size() - i >= sizeof(std::uint64_t)) {
      std::uint64_t word;
      // Copied rather than read through a cast pointer, since the address need not be aligned.
      // Byte order is irrelevant, as only the presence of a match is asked.
      std::memcpy(&word, text.data() + i, sizeof word);
      // The test does not tell which byte matched, so the code below looks at one byte and the
      // loop then tries a word again from the next.
      if (needs_escape(word)) break;
      i += sizeof word;
    }
    // The eight-byte steps may land exactly on the end, where there is no byte left to read.
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    // Flushes the plain bytes before the escaped one. For a"b this appends a, sets `run` to 2 and
    // writes the escape; the b follows after the loop.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void write_f64(std::string& out, double x) {
  // Must come first: the text of an infinity or NaN has no 'e', on which the digit loop below
  // relies to stop.
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  // -0.0 compares equal to 0, so only the sign bit tells the two apart.
  if (x == 0) {
    out += std::signbit(x) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits in the form [-]d[.ddd]e(+|-)dd, taken apart and set again.
  char buf[64];
  // For example 123456.789 gives 1.23456789e+05, which is split into the digits 123456789 and the
  // exponent 5.
  const auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') {
      digits[count++] = *p;
    }
  }
  ++p;  // 'e'
  // `from_chars` accepts a minus sign but no plus, so the plus is stepped over.
  if (*p == '+') {
    ++p;
  }
  int exponent = 0;
  std::from_chars(p, end, exponent);

  if (exponent >= -5 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      // 0.00012 has the digits 12 and exponent -4, so three zeros go between the point and the
      // digits.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, static_cast<std::size_t>(count));
      return;
    }
    const int whole = exponent + 1;  // digits before the point
    // No digits remain for the fraction: 1200 has the digits 12 and `whole` 4, giving 12, two
    // zeros and ".0". That ending keeps the number a float when read back.
    if (count <= whole) {
      out.append(digits, static_cast<std::size_t>(count));
      out.append(static_cast<std::size_t>(whole - count), '0');
      out += ".0";
    } else {
      // 123456.789 has `whole` 6, so the point falls after 123456 and 789 follows.
      out.append(digits, static_cast<std::size_t>(whole));
      out.push_back('.');
      out.append(digits + whole, static_cast<std::size_t>(count - whole));
    }
    return;
  }
  out.push_back(digits[0]);
  if (count > 1) {
    out.push_back('.');
    out.append(digits + 1, static_cast<std::size_t>(count - 1));
  }
  out.push_back('e');
  char exp_text[8];
  // Writing the exponent anew drops the plus sign and the padding zero: e+16 becomes e16 and e-07
  // becomes e-7.
  out.append(exp_text, std::to_chars(exp_text, exp_text + sizeof exp_text, exponent).ptr);
}

std::string format_f64(double x) {
  std::string out;
  write_f64(out, x);
  return out;
}

namespace {

template <class Integer>
void write_integer(std::string& out, Integer n) {
  // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
  // out of room.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

void write_member(std::string& out, const Member& member, WriteOptions options, bool first) {
  if (!first) {
    out.push_back(',');
  }
  write_string(out, member.key);
  out.push_back(':');
  write_value(out, member.value, options);
}

void write_object(std::string& out, const Value::Object& members, WriteOptions options) {
  out.push_back('{');
  // Looks for a neighbour pair that is not strictly ascending. Equal keys count as out of order
  // too, so repeated members reach the branch that drops them, while sorted objects skip the extra
  // vector.
  const bool in_order = std::adjacent_find(members.begin(), members.end(), [](const Member& a, const Member& b) {
                          return !(a.key < b.key);
                        }) == members.end();
  if (options.member_order == MemberOrder::document || in_order) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      write_member(out, members[i], options, i == 0);
    }
  } else {
    // Sorting pointers leaves the members uncopied and the caller's object in its own order.
    std::vector<const Member*> sorted;
    sorted.reserve(members.size());
    for (const auto& member : members) {
      sorted.push_back(&member);
    }
    // Stable, so that among members of one key the last in the document comes last and wins.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
    bool first = true;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      // Only the last of a run of equal keys is written: b=1, a=2, b=3 sorts to a=2, b=1, b=3 and
      // comes out as {"a":2,"b":3}.
      if (i + 1 < sorted.size() && sorted[i + 1]->key == sorted[i]->key) {
        continue;
      }
      write_member(out, *sorted[i], options, first);
      first = false;
    }
  }
  out.push_back('}');
}

}  // namespace

void write_value(std::string& out, const Value& value, WriteOptions options) {
  switch (value.kind()) {
    case Value::Kind::null:
      out += "null";
      break;
    case Value::Kind::boolean:
      out += value.boolean() ? "true" : "false";
      break;
    case Value::Kind::unsigned_integer:
      write_integer(out, value.unsigned_integer());
      break;
    case Value::Kind::negative_integer:
      write_integer(out, value.negative_integer());
      break;
    case Value::Kind::floating:
      write_f64(out, value.floating());
      break;
    case Value::Kind::string:
      write_string(out, value.string());
      break;
    case Value::Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.array()) {
        if (!first) {
          out.push_back(',');
        }
        first = false;
        write_value(out, element, options);
      }
      out.push_back(']');
      break;
    }
    case Value::Kind::object:
      write_object(out, value.object(), options);
      break;
  }
}

// Stops at the first non-finite float; empty containers pass. Repeated members are all checked,
// even those that sorted writing would drop.
bool writable(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::floating:
      return std::isfinite(value.floating());
    case Value::Kind::array:
      return std::all_of(value.array().begin(), value.array().end(), [](const Value& v) { return writable(v); });
    case Value::Kind::object:
      return std::all_of(value.object().begin(), value.object().end(),
                         [](const Member& m) { return writable(m.value); });
    default:
      return true;
  }
}

std::string to_text(const Value& value, WriteOptions options) {
  std::string out;
  write_value(out, value, options);
  return out;
}

}  // namespace korvel::support::json
