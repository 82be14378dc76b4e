#pragma once
// A JSON value as the strict reader builds it: member order and repeated members of objects are kept,
// numbers keep the kind they were written in, and every value remembers where it stood in the text.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvel::support::json {

// A place in a JSON text. Both counts start at 1; the column counts bytes from the start of the line,
// so a character written in several UTF-8 bytes takes several columns. Values that were not read from
// a text (built in code or converted) have line and column 0.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  bool known() const { return line != 0; }
  friend bool operator==(const Position&, const Position&) = default;
};

// A failure to read JSON: a syntax error of the reader, or a typed read of a value that did not fit.
struct ParseError {
  std::string message;
  std::optional<Position> position;

  // The message, followed by " at line L column C" when the position is known.
  std::string to_string() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

struct Member;

class Value {
 public:
  // Numbers keep the kind of their text: an integer without sign that fits 64 bits is unsigned, one
  // with a minus sign that fits is negative (always below zero: "-0" is the float -0.0), every other
  // number (a fraction, an exponent, too many digits) is floating.
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,
    negative_integer,
    floating,
    string,
    array,
    object,
  };

  using Array = std::vector<Value>;
  // Members in document order; a key given twice in the text appears twice.
  using Object = std::vector<Member>;

  // Most constructors are defined below Member: their bodies instantiate the variant's members, which
  // needs Member complete (clang insists, GCC lets it pass).
  Value();
  Value(std::nullptr_t);
  template <std::same_as<bool> B>
  Value(B b) : data_(b) {}
  // Any integer: negative values are negative integers, others unsigned ones.
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I n);
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  // Frees nested arrays and objects with a bounded recursion depth, so that a very deep tree cannot
  // exhaust the stack.
  ~Value();

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_boolean() const { return kind() == Kind::boolean; }
  bool is_integer() const { return kind() == Kind::unsigned_integer || kind() == Kind::negative_integer; }
  bool is_number() const { return is_integer() || kind() == Kind::floating; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Unchecked access: the kind must be the one asked for.
  bool boolean() const { return std::get<bool>(data_); }
  std::uint64_t unsigned_integer() const { return std::get<std::uint64_t>(data_); }
  std::int64_t negative_integer() const { return std::get<std::int64_t>(data_); }
  double floating() const { return std::get<double>(data_); }
  const std::string& string() const { return std::get<std::string>(data_); }
  const Array& array() const { return std::get<Array>(data_); }
  Array& array() { return std::get<Array>(data_); }
  const Object& object() const { return std::get<Object>(data_); }
  Object& object() { return std::get<Object>(data_); }

  // Typed reads. A value of another kind fails with "invalid type: <value>, expected <what>", an
  // integer outside the range with "invalid value: integer `n`, expected i32" (or u32). Floats never
  // count as integers, not even 12.0. The error carries the value's position.
  std::expected<std::int32_t, ParseError> as_i32() const;
  std::expected<std::uint32_t, ParseError> as_u32() const;
  std::expected<bool, ParseError> as_bool() const;
  std::expected<std::string_view, ParseError> as_string() const;
  std::expected<std::span<const Value>, ParseError> as_array(std::string_view expected = "a sequence") const;
  std::expected<std::span<const Member>, ParseError> as_object(std::string_view expected = "a map") const;

  // An error for this value, carrying its position.
  ParseError error(std::string message) const;

  // Where the value starts (its first character) and where it ends (its last character: the closing
  // bracket, the closing quote, the last digit).
  Position position() const { return position_; }
  Position end() const { return end_; }
  void set_span(Position start, Position end) {
    position_ = start;
    end_ = end;
  }

  // Same kind and same content, members in the same order; positions are not compared.
  friend bool operator==(const Value& a, const Value& b);

 private:
  // Alternatives in the order of Kind.
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
  Position position_;
  Position end_;
};

struct Member {
  std::string key;
  Value value;
  Position key_position;  // of the key's opening quote

  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(double d) : data_(d) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}

template <std::integral I>
  requires(!std::same_as<I, bool>)
Value::Value(I n) {
  if constexpr (std::signed_integral<I>) {
    if (n < 0) {
      data_ = static_cast<std::int64_t>(n);
      return;
    }
  }
  data_ = static_cast<std::uint64_t>(n);
}

}  // namespace korvel::support::json
