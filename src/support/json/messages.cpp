/*
 * Builds each failure text as a new string out of a few shared phrases. unexpected words the value
 * that was found and one_of the names that were allowed; the sentence builders set these phrases
 * into their own wording, so a change to either phrase shows in every text made from it. No state
 * is kept between calls, and the caller decides what to do with the text.
 */
#include "support/json/messages.hpp"

#include <fmt/format.h>

#include <iterator>

#include "support/json/write.hpp"

namespace korvel::support::json {

std::string unexpected(const Value& found) {
  switch (found.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return found.boolean() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::unsigned_integer:
      return fmt::format("integer `{}`", found.unsigned_integer());
    case Value::Kind::negative_integer:
      return fmt::format("integer `{}`", found.negative_integer());
    case Value::Kind::floating:
      return fmt::format("floating point `{}`", format_f64(found.floating()));
    case Value::Kind::string: {
      std::string text = "string ";
      // Appends to `text`, so the prefix has to be there first. The quotes around the value come
      // from this call, which is why no backticks are added as for numbers.
      write_string(text, found.string());
      return text;
    }
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  // Each kind returns inside the switch; only a value outside the enum would get here.
  return "null";
}

std::string one_of(Names names) {
  // None, one and two names have a wording of their own; the general form starts at three.
  switch (names.size()) {
    case 0:
      return "nothing";
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default:
      break;
  }
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name but the first, so no comma trails: for a, b, c the
    // pieces are "`a`", ", `b`" and ", `c`".
    fmt::format_to(std::back_inserter(text), "{}`{}`", i == 0 ? "" : ", ", names[i]);
  }
  return text;
}

// The span only views the list's array, which lives until the call is over; the result is a string
// of its own and keeps no view of it.
std::string one_of(std::initializer_list<std::string_view> names) { return one_of(Names(names.begin(), names.size())); }

std::string element_count(std::size_t count) {
  return fmt::format("{} {}", count, count == 1 ? "element" : "elements");
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(found), expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

namespace {

// "unknown variant `x`, expected ..." or, when nothing is allowed, "unknown variant `x`, there are no variants".
std::string unknown(std::string_view what, std::string_view name, Names allowed) {
  if (allowed.empty()) {
    // The plural is `what` with an "s" added, so `what` must be a word that takes one: "field"
    // gives "there are no fields".
    return fmt::format("unknown {} `{}`, there are no {}s", what, name, what);
  }
  return fmt::format("unknown {} `{}`, expected {}", what, name, one_of(allowed));
}

}  // namespace

std::string unknown_variant(std::string_view tag, Names variants) { return unknown("variant", tag, variants); }

std::string unknown_variant(std::string_view tag, std::initializer_list<std::string_view> variants) {
  return unknown("variant", tag, Names(variants.begin(), variants.size()));
}

std::string unknown_field(std::string_view key, Names fields) { return unknown("field", key, fields); }

std::string unknown_field(std::string_view key, std::initializer_list<std::string_view> fields) {
  return unknown("field", key, Names(fields.begin(), fields.size()));
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

}  // namespace korvel::support::json
