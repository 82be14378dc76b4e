#pragma once
// The pieces the message writers are built from. Every frame is compact JSON with its members in a
// fixed order and every member present: an absent optional value is written as null.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "server/messages/errors.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace korvel::server::messages::detail {

namespace json = support::json;

// `{"event":"<tag>"`: opens an inner object with its tag; members follow, then `}`.
void open_message(std::string& out, std::string_view tag);
// `,"<name>":` before a member's value; names are plain ASCII and need no escaping.
void key(std::string& out, std::string_view name);
// `{"<name>":` before the first member of a record.
void first_key(std::string& out, std::string_view name);

void write_i32(std::string& out, std::int32_t n);
void write_bool(std::string& out, bool b);
inline void write_text(std::string& out, std::string_view text) { json::write_string(out, text); }
void write_optional_text(std::string& out, const std::optional<std::string>& text);
void write_optional_i32(std::string& out, const std::optional<std::int32_t>& n);
// A carried JSON value: members sorted by key, each key once, the last of repeated keys winning.
inline void write_carried(std::string& out, const json::Value& value) { json::write_value(out, value); }

// `{"event":"<tag>","<name>":<carried value>}`
void write_carried_message(std::string& out, std::string_view tag, std::string_view name, const json::Value& value);
inline void write_payload_message(std::string& out, std::string_view tag, const json::Value& payload) {
  write_carried_message(out, tag, "payload", payload);
}

// The envelopes around an inner object that `inner(out)` appends:
//   {"type":"event","event":<inner>}
//   {"type":"<type>","requestId":"<id>","event":<inner>}
template <class Inner>
std::string event_frame(Inner&& inner) {
  std::string out = R"({"type":"event","event":)";
  inner(out);
  out.push_back('}');
  return out;
}

template <class Inner>
std::string request_frame(std::string_view type, std::string_view request_id, Inner&& inner) {
  std::string out = R"({"type":")";
  out += type;
  out += R"(","requestId":)";
  write_text(out, request_id);
  out += R"(,"event":)";
  inner(out);
  out.push_back('}');
  return out;
}

// How a record is written: the record's own `serialize(out, record)`.
template <class Record>
using RecordWriter = std::type_identity_t<void (*)(std::string&, const Record&)>;

// A nested record, or null when absent.
template <class Record>
void write_optional_record(std::string& out, const std::optional<Record>& record, RecordWriter<Record> write) {
  if (record) {
    write(out, *record);
  } else {
    out += "null";
  }
}

// Refuses a carried value that holds a number JSON has no text for; a frame is written only when
// every carried value in it is writable.
std::expected<void, WriteError> check_carried(const json::Value& value);

// The inner object of a settings request: {"event":"getPluginSettings"}
inline constexpr std::string_view get_settings_request = R"({"event":"getPluginSettings"})";

// The carried value of a message alternative ("payload", "args" or "connections"), or null for one
// that carries none.
template <class Alternative>
const json::Value* carried(const Alternative& alternative) {
  if constexpr (requires { alternative.payload; }) {
    return &alternative.payload;
  } else if constexpr (requires { alternative.args; }) {
    return &alternative.args;
  } else if constexpr (requires { alternative.connections; }) {
    return &alternative.connections;
  } else {
    return nullptr;
  }
}

// check_carried for whichever alternative a message variant holds.
template <class Variant>
std::expected<void, WriteError> check_alternative(const Variant& variant) {
  const json::Value* value = std::visit([](const auto& a) { return carried(a); }, variant);
  if (value == nullptr) {
    return {};
  }
  return check_carried(*value);
}

}  // namespace korvel::server::messages::detail
