#include "support/json/parse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace korvel::support::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Length of the well-formed UTF-8 sequence at `p` (2 to 4 bytes), or 0. Overlong forms, encoded
// surrogates and code points above U+10FFFF are not well-formed.
std::size_t utf8_sequence(const char* p, const char* end) {
  auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(p[i]); };
  auto available = static_cast<std::size_t>(end - p);
  unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    return 0;
  }
  if (available < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::string_view eof_in_list = "EOF while parsing a list";
constexpr std::string_view eof_in_object = "EOF while parsing an object";
constexpr std::string_view eof_in_string = "EOF while parsing a string";
constexpr std::string_view eof_in_value = "EOF while parsing a value";

// Reads without recursion: open arrays and objects wait on an explicit stack, so the nesting the
// reader can take is bounded by the depth option alone, not by the thread's stack. The elements and
// members of all open containers wait on two shared stacks and move into a container of the right
// size when it closes.
class TextParser {
 public:
  TextParser(std::string_view text, const ParseOptions& options)
      : cur_(text.data()), end_(text.data() + text.size()), line_start_(text.data()), options_(options) {}

  std::expected<Value, ParseError> run();

 private:
  struct Frame {
    Position start;
    std::size_t first;  // where its elements or members begin on their stack
    bool object;
  };

  bool at_end() const { return cur_ == end_; }

  Position at(const char* p) const {
    auto column = static_cast<std::size_t>(p - line_start_) + 1;
    return {line_, static_cast<std::uint32_t>(std::min<std::size_t>(column, std::numeric_limits<std::uint32_t>::max()))};
  }
  Position here() const { return at(cur_); }

  bool fail(std::string_view message, Position position) {
    error_ = ParseError{std::string(message), position};
    return false;
  }
  bool fail_here(std::string_view message) { return fail(message, here()); }

  void skip_whitespace() {
    while (cur_ != end_) {
      const char c = *cur_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++cur_;
      } else if (c == '\n') {
        ++cur_;
        ++line_;
        line_start_ = cur_;
      } else {
        break;
      }
    }
  }

  bool read_value(Value& out, bool& complete);
  bool open(Value& out, bool& complete);
  bool close_values(Value& value, bool& more);
  Value close(const Frame& frame);
  bool read_scalar(Value& out);
  bool read_string(std::string& out);
  bool read_escape(std::string& out);
  bool read_hex4(std::uint32_t& out);
  bool read_number(Value& out);
  bool read_literal(std::string_view word);
  bool read_key();

  const char* cur_;
  const char* end_;
  const char* line_start_;
  std::uint32_t line_ = 1;
  const ParseOptions& options_;
  std::optional<ParseError> error_;
  std::vector<Frame> frames_;
  std::vector<Value> elements_;  // of the open arrays
  std::vector<Member> members_;  // of the open objects; the last one's value may still be read
};

std::expected<Value, ParseError> TextParser::run() {
  Value value;
  bool complete = false;
  bool more = true;
  while (more) {
    if (!read_value(value, complete) || (complete && !close_values(value, more))) {
      return std::unexpected(std::move(*error_));
    }
  }
  skip_whitespace();
  if (!at_end()) {
    fail_here("trailing characters");
    return std::unexpected(std::move(*error_));
  }
  return value;
}

// Reads the value that starts here into `out`, unless it opens a non-empty container: then
// `complete` is false and the container's first element or member is next.
bool TextParser::read_value(Value& out, bool& complete) {
  skip_whitespace();
  if (at_end()) {
    return fail_here(eof_in_value);
  }
  if (*cur_ == '[' || *cur_ == '{') {
    return open(out, complete);
  }
  complete = true;
  return read_scalar(out);
}

// At '[' or '{'. An empty container is complete at once; otherwise a frame is pushed and, for an
// object, its first key read.
bool TextParser::open(Value& out, bool& complete) {
  if (frames_.size() >= options_.max_depth) {
    return fail_here("recursion limit exceeded");
  }
  const bool object = *cur_ == '{';
  const Position start = here();
  ++cur_;
  skip_whitespace();
  if (at_end()) {
    return fail_here(object ? eof_in_object : eof_in_list);
  }
  if (*cur_ == (object ? '}' : ']')) {
    out = object ? Value(Value::Object{}) : Value(Value::Array{});
    out.set_span(start, here());
    ++cur_;
    complete = true;
    return true;
  }
  frames_.push_back(Frame{start, object ? members_.size() : elements_.size(), object});
  complete = false;
  return !object || read_key();
}

// A value is complete: it is the whole text (`more` false), or it goes into the innermost open
// container, which may then close and go into the next one, until a ',' asks for another value.
bool TextParser::close_values(Value& value, bool& more) {
  for (;;) {
    if (frames_.empty()) {
      more = false;
      return true;
    }
    const Frame& top = frames_.back();
    if (top.object) {
      members_.back().value = std::move(value);
    } else {
      elements_.push_back(std::move(value));
    }
    skip_whitespace();
    const char close_bracket = top.object ? '}' : ']';
    if (at_end()) {
      return fail_here(top.object ? eof_in_object : eof_in_list);
    }
    if (*cur_ == ',') {
      ++cur_;
      skip_whitespace();
      if (!at_end() && *cur_ == close_bracket) {
        return fail_here("trailing comma");
      }
      more = true;
      return !top.object || read_key();
    }
    if (*cur_ != close_bracket) {
      return fail_here(top.object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
    value = close(top);
    frames_.pop_back();
  }
}

// At the closing bracket of the innermost container: moves its elements or members off their stack.
Value TextParser::close(const Frame& frame) {
  Value container;
  if (frame.object) {
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(frame.first);
    container = Value(Value::Object(std::make_move_iterator(first), std::make_move_iterator(members_.end())));
    members_.erase(first, members_.end());
  } else {
    const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(frame.first);
    container = Value(Value::Array(std::make_move_iterator(first), std::make_move_iterator(elements_.end())));
    elements_.erase(first, elements_.end());
  }
  container.set_span(frame.start, here());
  ++cur_;
  return container;
}

// At the start of a key, after '{' or ','; reads the key and its ':' and opens the member.
bool TextParser::read_key() {
  if (at_end()) {
    return fail_here(eof_in_object);
  }
  if (*cur_ != '"') {
    return fail_here("key must be a string");
  }
  Member& member = members_.emplace_back();
  member.key_position = here();
  if (!read_string(member.key)) {
    return false;
  }
  skip_whitespace();
  if (at_end()) {
    return fail_here(eof_in_object);
  }
  if (*cur_ != ':') {
    return fail_here("expected `:`");
  }
  ++cur_;
  return true;
}

bool TextParser::read_scalar(Value& out) {
  const Position start = here();
  switch (*cur_) {
    case '"': {
      std::string text;
      if (!read_string(text)) {
        return false;
      }
      out = Value(std::move(text));
      break;
    }
    case 't':
      if (!read_literal("true")) {
        return false;
      }
      out = Value(true);
      break;
    case 'f':
      if (!read_literal("false")) {
        return false;
      }
      out = Value(false);
      break;
    case 'n':
      if (!read_literal("null")) {
        return false;
      }
      out = Value();
      break;
    default:
      if (*cur_ != '-' && !is_digit(*cur_)) {
        return fail_here("expected value");
      }
      if (!read_number(out)) {
        return false;
      }
  }
  // Scalars never span lines, so the last character is on the current one.
  out.set_span(start, at(cur_ - 1));
  return true;
}

bool TextParser::read_literal(std::string_view word) {
  for (char expected : word) {
    if (at_end()) {
      return fail_here(eof_in_value);
    }
    if (*cur_ != expected) {
      return fail_here("expected ident");
    }
    ++cur_;
  }
  return true;
}

// At the opening quote; leaves the reader after the closing one.
bool TextParser::read_string(std::string& out) {
  out.clear();
  ++cur_;
  for (;;) {
    const char* run = cur_;
    while (cur_ != end_) {
      const auto c = static_cast<unsigned char>(*cur_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
        break;
      }
      ++cur_;
    }
    out.append(run, cur_);
    if (at_end()) {
      return fail_here(eof_in_string);
    }
    const auto c = static_cast<unsigned char>(*cur_);
    if (c == '"') {
      ++cur_;
      return true;
    }
    if (c < 0x20) {
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence(cur_, end_);
      if (length == 0) {
        return fail_here("invalid UTF-8");
      }
      out.append(cur_, length);
      cur_ += length;
      continue;
    }
    if (!read_escape(out)) {
      return false;
    }
  }
}

// At a backslash inside a string.
bool TextParser::read_escape(std::string& out) {
  const Position start = here();
  ++cur_;
  if (at_end()) {
    return fail_here(eof_in_string);
  }
  // The one-letter escapes, and what each stands for.
  constexpr std::string_view letters = "\"\\/bfnrt";
  constexpr std::string_view meanings = "\"\\/\b\f\n\r\t";
  const char c = *cur_;
  if (const auto i = letters.find(c); i != std::string_view::npos) {
    out.push_back(meanings[i]);
    ++cur_;
    return true;
  }
  if (c != 'u') {
    return fail_here("invalid escape");
  }
  ++cur_;
  std::uint32_t unit = 0;
  if (!read_hex4(unit)) {
    return false;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    return fail("lone surrogate in hex escape", start);
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // A leading surrogate counts only with a trailing one escaped right after it.
    if (end_ - cur_ < 2 || cur_[0] != '\\' || cur_[1] != 'u') {
      return fail("lone surrogate in hex escape", start);
    }
    cur_ += 2;
    std::uint32_t trail = 0;
    if (!read_hex4(trail)) {
      return false;
    }
    if (trail < 0xDC00 || trail > 0xDFFF) {
      return fail("lone surrogate in hex escape", start);
    }
    unit = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
  }
  append_utf8(out, unit);
  return true;
}

bool TextParser::read_hex4(std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) {
      return fail_here(eof_in_string);
    }
    const int digit = hex_digit(*cur_);
    if (digit < 0) {
      return fail_here("invalid escape");
    }
    out = out * 16 + static_cast<std::uint32_t>(digit);
    ++cur_;
  }
  return true;
}

bool TextParser::read_number(Value& out) {
  const char* start = cur_;
  const Position start_position = here();
  const bool negative = *cur_ == '-';
  if (negative) {
    ++cur_;
  }
  auto digit_here = [&] { return !at_end() && is_digit(*cur_); };
  auto skip_digits = [&] {
    while (digit_here()) {
      ++cur_;
    }
  };

  const char* int_begin = cur_;
  if (!digit_here()) {
    return fail_here("invalid number");
  }
  if (*cur_ == '0') {
    ++cur_;
    if (digit_here()) {
      return fail_here("invalid number");  // no leading zeros
    }
  } else {
    skip_digits();
  }
  const char* int_end = cur_;

  bool is_float = false;
  const char* frac_begin = cur_;
  const char* frac_end = cur_;
  if (!at_end() && *cur_ == '.') {
    is_float = true;
    ++cur_;
    frac_begin = cur_;
    if (!digit_here()) {
      return fail_here("invalid number");
    }
    skip_digits();
    frac_end = cur_;
  }
  std::int64_t exponent = 0;
  if (!at_end() && (*cur_ == 'e' || *cur_ == 'E')) {
    is_float = true;
    ++cur_;
    bool exponent_negative = false;
    if (!at_end() && (*cur_ == '+' || *cur_ == '-')) {
      exponent_negative = *cur_ == '-';
      ++cur_;
    }
    if (!digit_here()) {
      return fail_here("invalid number");
    }
    for (; digit_here(); ++cur_) {
      if (exponent < 1'000'000'000) {  // far past any double; saturating keeps the sum below exact
        exponent = exponent * 10 + (*cur_ - '0');
      }
    }
    if (exponent_negative) {
      exponent = -exponent;
    }
  }

  if (!is_float) {
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (const char* p = int_begin; p != int_end; ++p) {
      const auto digit = static_cast<std::uint64_t>(*p - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        fits = false;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    constexpr auto min_magnitude = std::uint64_t{1} << 63;  // of the lowest i64
    if (fits && !negative) {
      out = Value(magnitude);
      return true;
    }
    if (fits && magnitude != 0 && magnitude <= min_magnitude) {
      out = Value(magnitude == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(magnitude));
      return true;
    }
    // "-0" keeps its sign only as a float; integers beyond 64 bits are read as floats too.
  }

  double d = 0;
  const auto result = std::from_chars(start, cur_, d);
  if (result.ec == std::errc::result_out_of_range) {
    // Out of range either way: beyond the largest double, or below the smallest, which rounds to
    // zero. The decimal place of the first significant digit tells which.
    std::int64_t place = exponent;
    if (*int_begin != '0') {
      place += int_end - int_begin;
    } else {
      place -= std::find_if(frac_begin, frac_end, [](char c) { return c != '0'; }) - frac_begin;
    }
    if (place > 0) {
      return fail("number out of range", start_position);
    }
    d = negative ? -0.0 : 0.0;
  }
  out = Value(d);
  return true;
}

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options) {
  if (text.size() > options.max_size) {
    return std::unexpected(ParseError{
        fmt::format("JSON text of {} bytes exceeds the limit of {} bytes", text.size(), options.max_size),
        std::nullopt});
  }
  return TextParser(text, options).run();
}

}  // namespace korvel::support::json
