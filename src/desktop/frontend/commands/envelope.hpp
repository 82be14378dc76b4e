#pragma once
// The result envelope every command but reveal_main_window answers with:
//   {"success":true,"data":<value>,"error":null} or {"success":false,"data":null,"error":"<text>"}
// always all three members, in this order, written compactly; a command without result data writes
// data null either way.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "desktop/frontend/commands/dispatch.hpp"
#include "domain/result.hpp"
#include "support/json/writers.hpp"

namespace korvel::desktop::frontend::commands {

// Writes `,"error":<text or null>}`, the end of every envelope.
inline void close_envelope(std::string& out, const std::optional<std::string>& error) {
  out += R"(,"error":)";
  if (error) {
    support::json::write_string(out, *error);
  } else {
    out += "null";
  }
  out += '}';
}

template <class T>
struct CommandResponse {
  bool success = false;
  std::optional<T> data;
  std::optional<std::string> error;

  static CommandResponse from_result(domain::Result<T> result) {
    CommandResponse response;
    if (result) {
      response.success = true;
      response.data.emplace(std::move(*result));
    } else {
      response.error.emplace(result.error().to_string());
    }
    return response;
  }

  std::string to_json() const {
    std::string out = success ? R"({"success":true,"data":)" : R"({"success":false,"data":)";
    if (data) {
      support::json::write_as(out, *data);
    } else {
      out += "null";
    }
    close_envelope(out, error);
    return out;
  }
};

template <>
struct CommandResponse<void> {
  bool success = false;
  std::optional<std::string> error;

  static CommandResponse from_result(domain::Result<void> result) {
    CommandResponse response;
    response.success = result.has_value();
    if (!result) response.error.emplace(result.error().to_string());
    return response;
  }

  std::string to_json() const {
    std::string out = success ? R"({"success":true,"data":null)" : R"({"success":false,"data":null)";
    close_envelope(out, error);
    return out;
  }
};

// The answer of a command whose operation gave `result`.
template <class T>
Answer respond(domain::Result<T> result) {
  return CommandResponse<T>::from_result(std::move(result)).to_json();
}

}  // namespace korvel::desktop::frontend::commands
