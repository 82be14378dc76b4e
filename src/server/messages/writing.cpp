#include "server/messages/writing.hpp"

#include <charconv>

namespace korvel::server::messages::detail {

void open_message(std::string& out, std::string_view tag) {
  out += R"({"event":")";
  out += tag;
  out.push_back('"');
}

void key(std::string& out, std::string_view name) {
  out += ",\"";
  out += name;
  out += "\":";
}

void first_key(std::string& out, std::string_view name) {
  out += "{\"";
  out += name;
  out += "\":";
}

void write_i32(std::string& out, std::int32_t n) {
  char buf[12];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

void write_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void write_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    write_text(out, *text);
  } else {
    out += "null";
  }
}

void write_optional_i32(std::string& out, const std::optional<std::int32_t>& n) {
  if (n) {
    write_i32(out, *n);
  } else {
    out += "null";
  }
}

void write_carried_message(std::string& out, std::string_view tag, std::string_view name, const json::Value& value) {
  open_message(out, tag);
  key(out, name);
  write_carried(out, value);
  out.push_back('}');
}

std::expected<void, WriteError> check_carried(const json::Value& value) {
  if (!json::writable(value)) {
    return std::unexpected(WriteError{"a carried JSON value holds a number that JSON cannot express"});
  }
  return {};
}

}  // namespace korvel::server::messages::detail
