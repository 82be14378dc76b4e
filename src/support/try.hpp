#pragma once
// Early return of a failed std::expected: the function ends at the first failure and hands its error
// back unchanged. KORVEL_TRY and KORVEL_CHECK return from a plain function (a transaction body, which
// the runner then rolls back); KORVEL_CO_TRY and KORVEL_CO_CHECK do the same with co_return from a
// coroutine, where the expression may itself be a co_await.
//
//   KORVEL_TRY(rows, repository.list(db));            // `rows` is the expected; use *rows
//   KORVEL_CO_TRY(found, co_await reads.read(...));   // in a coroutine
//   KORVEL_CO_CHECK(writes.save(value));              // a failure ends the coroutine

#include <expected>
#include <utility>

#define KORVEL_TRY(name, ...)                        \
  auto name = (__VA_ARGS__);                         \
  if (!name) {                                       \
    return std::unexpected(std::move(name.error())); \
  }

#define KORVEL_CHECK(...)                                  \
  do {                                                     \
    if (auto checked_ = (__VA_ARGS__); !checked_) {        \
      return std::unexpected(std::move(checked_.error())); \
    }                                                      \
  } while (false)

// The result is bound to a named local before it is tested: GCC 12 mishandles a co_await inside a
// condition.
#define KORVEL_CO_TRY(name, ...)                        \
  auto name = (__VA_ARGS__);                            \
  if (!name) {                                          \
    co_return std::unexpected(std::move(name.error())); \
  }

#define KORVEL_CO_CHECK(...)                                  \
  do {                                                        \
    auto checked_ = (__VA_ARGS__);                            \
    if (!checked_) {                                          \
      co_return std::unexpected(std::move(checked_.error())); \
    }                                                         \
  } while (false)
