/*
 * Holds one compile-time string, inline so that all including sources share one object.
 */
#pragma once

#include <string_view>

namespace korvel::application::action_service::interpreter {

inline constexpr std::string_view log_target = "application::services::action_service::interpreter";

}  // namespace korvel::application::action_service::interpreter
