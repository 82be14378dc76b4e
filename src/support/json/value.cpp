/*
 * Carries the tree's copying, destruction, equality and checked reads. Destroying a value recurses
 * plainly at first and switches to a work list once a per-thread count says the nesting is too
 * deep. The typed reads test the kind, then return the content or an error made by `error()`,
 * which attaches the value's position. Strings, arrays and objects come back as views into the
 * value, so it must outlive them unchanged.
 */
#include "support/json/value.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "support/json/messages.hpp"

namespace korvel::support::json {

std::string ParseError::to_string() const {
  if (!position) {
    return message;
  }
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

Value::Value(const Value&) = default;
// Being noexcept lets a growing vector of values move its elements; otherwise `pending` would copy
// whole subtrees whenever it reallocates.
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

namespace {

// An empty container counts as a leaf, since destroying it runs no further destructor of this
// class.
bool has_children(const Value& v) {
  if (v.is_array()) {
    return !v.array().empty();
  }
  if (v.is_object()) {
    return !v.object().empty();
  }
  return false;
}

// Moves the children that have children of their own to `pending` and drops the rest, leaving `v`
// empty, so that destroying `v` goes no deeper than its leaves.
void take_children(Value& v, std::vector<Value>& pending) {
  if (v.is_array()) {
    for (auto& child : v.array()) {
      if (has_children(child)) {
        pending.push_back(std::move(child));
      }
    }
    // What is left here is leaves and moved-from containers, which are empty, so each destructor
    // run by this call returns at once.
    v.array().clear();
  } else if (v.is_object()) {
    for (auto& member : v.object()) {
      if (has_children(member.value)) {
        pending.push_back(std::move(member.value));
      }
    }
    v.object().clear();
  }
}

// How many containers this thread is destroying inside one another.
thread_local std::size_t destroying_depth = 0;
// The 64th nested destructor still sees a count of 63 and recurses; the 65th sees 64 and uses the
// work list.
constexpr std::size_t max_destroying_depth = 64;

}  // namespace

Value::~Value() {
  if (!has_children(*this)) {
    return;
  }
  // Shallow trees are freed the plain way; below a fixed depth the rest of the tree is taken apart
  // level by level, so the stack stays bounded however deep the tree is.
  if (destroying_depth < max_destroying_depth) {
    ++destroying_depth;
    // Destroys the children now, while the count is raised; left to the implicit destruction of
    // `data_`, they would go after it had dropped again.
    data_.emplace<std::nullptr_t>();
    --destroying_depth;
    return;
  }
  std::vector<Value> pending;
  take_children(*this, pending);
  while (!pending.empty()) {
    // Moved out before the pop because `take_children` may grow `pending`, which would invalidate
    // a reference to its last element.
    Value v = std::move(pending.back());
    pending.pop_back();
    take_children(v, pending);
  }
}

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

ParseError Value::error(std::string message) const {
  ParseError e{std::move(message), std::nullopt};
  if (position_.known()) {
    e.position = position_;
  }
  return e;
}

namespace {

template <class T>
std::expected<T, ParseError> checked_integer(const Value& v, std::string_view name) {
  switch (v.kind()) {
    case Value::Kind::unsigned_integer:
      // Compared as 64-bit before narrowing: 2147483648 read as i32 exceeds 2147483647 and ends in
      // the invalid value error below.
      if (v.unsigned_integer() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(v.unsigned_integer());
      }
      break;
    case Value::Kind::negative_integer:
      // For an unsigned target every negative integer is out of range, so -1 read as u32 is an
      // invalid value, not an invalid type.
      if constexpr (std::numeric_limits<T>::is_signed) {
        if (v.negative_integer() >= std::numeric_limits<T>::min()) {
          return static_cast<T>(v.negative_integer());
        }
      }
      break;
    default:
      return std::unexpected(v.error(invalid_type(v, name)));
  }
  return std::unexpected(v.error(invalid_value(v, name)));
}

}  // namespace

std::expected<std::int32_t, ParseError> Value::as_i32() const { return checked_integer<std::int32_t>(*this, "i32"); }

std::expected<std::uint32_t, ParseError> Value::as_u32() const {
  return checked_integer<std::uint32_t>(*this, "u32");
}

std::expected<bool, ParseError> Value::as_bool() const {
  if (!is_boolean()) {
    return std::unexpected(error(invalid_type(*this, "a boolean")));
  }
  return boolean();
}

std::expected<std::string_view, ParseError> Value::as_string() const {
  if (!is_string()) {
    return std::unexpected(error(invalid_type(*this, "a string")));
  }
  return std::string_view(string());
}

std::expected<std::span<const Value>, ParseError> Value::as_array(std::string_view expected) const {
  if (!is_array()) {
    return std::unexpected(error(invalid_type(*this, expected)));
  }
  return std::span<const Value>(array());
}

std::expected<std::span<const Member>, ParseError> Value::as_object(std::string_view expected) const {
  if (!is_object()) {
    return std::unexpected(error(invalid_type(*this, expected)));
  }
  return std::span<const Member>(object());
}

}  // namespace korvel::support::json
