#pragma once
// The result envelope every command but reveal_main_window answers with:
//   {"success":true,"data":<value>,"error":null} or {"success":false,"data":null,"error":"<text>"}
// always all three members, in this order, written compactly; a command without result data writes
// data null either way.

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "desktop/frontend/commands/dispatch.hpp"
#include "domain/result.hpp"
#include "support/json/writers.hpp"

namespace korvel::desktop::frontend::commands {

template <class T>
struct CommandEnvelope {
  // What a command without result data carries: null.
  using Data = std::conditional_t<std::is_void_v<T>, std::nullptr_t, T>;
  bool success = false;
  std::optional<Data> data{};
  std::optional<std::string> error{};
};

}  // namespace korvel::desktop::frontend::commands

namespace korvel::support::json {

template <class T>
struct RecordTraits<desktop::frontend::commands::CommandEnvelope<T>> {
  using R = desktop::frontend::commands::CommandEnvelope<T>;
  static constexpr std::string_view name = "CommandEnvelope";
  static constexpr auto fields() {
    return std::make_tuple(field("success", &R::success), field("data", &R::data), field("error", &R::error));
  }
};

}  // namespace korvel::support::json

namespace korvel::desktop::frontend::commands {

// The answer of a command whose operation failed with `error`, whatever data it would have given.
inline Answer failure_answer(const domain::DomainError& error) {
  return support::json::to_json_text(CommandEnvelope<void>{false, std::nullopt, error.to_string()});
}

// The answer of a command whose operation gave `result`.
template <class T>
Answer respond(domain::Result<T> result) {
  if (!result) return failure_answer(result.error());
  CommandEnvelope<T> envelope{true};
  if constexpr (!std::is_void_v<T>) envelope.data.emplace(std::move(*result));
  return support::json::to_json_text(envelope);
}

}  // namespace korvel::desktop::frontend::commands
