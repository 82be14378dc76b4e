/*
 * Copies a tree depth first into its counterpart in the other representation, choosing by the kind
 * of each node: scalars are copied, containers rebuilt child by child. The source is only read.
 * Positions are not carried in either direction, and both from_nlohmann overloads share one
 * template.
 */
#include "support/json/nlohmann.hpp"

namespace korvel::support::json {

nlohmann::ordered_json to_nlohmann(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      return nullptr;
    case Value::Kind::boolean:
      return value.boolean();
    case Value::Kind::unsigned_integer:
      return value.unsigned_integer();
    case Value::Kind::negative_integer:
      return value.negative_integer();
    case Value::Kind::floating:
      return value.floating();
    case Value::Kind::string:
      return value.string();
    case Value::Kind::array: {
      // Created as an array up front: a default json is null, and an empty array would stay null.
      auto out = nlohmann::ordered_json::array();
      for (const auto& element : value.array()) {
        out.push_back(to_nlohmann(element));
      }
      return out;
    }
    case Value::Kind::object: {
      auto out = nlohmann::ordered_json::object();
      for (const auto& member : value.object()) {
        // Assigning by key overwrites an earlier member in place: a=1, b=2, a=3 gives a=3, b=2.
        // ordered_json searches its keys in sequence, so the cost grows with the square of the
        // member count.
        out[member.key] = to_nlohmann(member.value);
      }
      return out;
    }
  }
  return nullptr;
}

namespace {

// One body serves both json types, as their value_t is the same enum.
template <class Json>
Value convert(const Json& json) {
  using T = nlohmann::json::value_t;
  switch (json.type()) {
    case T::null:
    // A discarded json, which a parse without exceptions returns on failure, becomes null; a
    // caller that must tell the two apart has to check before converting.
    case T::discarded:
      return Value();
    case T::boolean:
      return Value(json.template get<bool>());
    // Not only negative numbers come here: a json built from the C++ int 5 is number_integer too.
    case T::number_integer:
      return Value(json.template get<std::int64_t>());
    case T::number_unsigned:
      return Value(json.template get<std::uint64_t>());
    case T::number_float:
      return Value(json.template get<double>());
    case T::string:
      return Value(json.template get_ref<const std::string&>());
    case T::binary: {
      Value::Array bytes;
      // Only the bytes are taken; a binary subtype is dropped.
      for (auto byte : json.get_binary()) {
        bytes.emplace_back(byte);
      }
      return Value(std::move(bytes));
    }
    case T::array: {
      Value::Array elements;
      elements.reserve(json.size());
      for (const auto& element : json) {
        elements.push_back(convert(element));
      }
      return Value(std::move(elements));
    }
    case T::object: {
      Value::Object members;
      members.reserve(json.size());
      for (const auto& [key, element] : json.items()) {
        members.push_back(Member{key, convert(element), {}});
      }
      return Value(std::move(members));
    }
  }
  return Value();
}

}  // namespace

Value from_nlohmann(const nlohmann::ordered_json& json) { return convert(json); }
Value from_nlohmann(const nlohmann::json& json) { return convert(json); }

}  // namespace korvel::support::json
