#pragma once

#include <expected>

#include "domain/domain_error.hpp"

namespace korvel::domain {

// The result of every fallible operation of the application.
template <class T>
using Result = std::expected<T, DomainError>;

}  // namespace korvel::domain
