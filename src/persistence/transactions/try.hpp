#pragma once
// Early return of a failed Result inside a transaction body: the body ends at the first failure and
// hands it back unchanged, and the runner rolls the transaction back.

#include <expected>
#include <utility>

#define KORVEL_TRY(name, expr)                       \
  auto name = (expr);                                \
  if (!name) {                                       \
    return std::unexpected(std::move(name.error())); \
  }

#define KORVEL_CHECK(expr)                                 \
  do {                                                     \
    if (auto checked_ = (expr); !checked_) {               \
      return std::unexpected(std::move(checked_.error())); \
    }                                                      \
  } while (false)
