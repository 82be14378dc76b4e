#pragma once
// A prepared SQLite statement: binding, stepping and reading the current row's columns, and handing
// itself back to its connection's cache when it ends (sqlite/connection.hpp prepares them).
//
// Positions follow SQLite's own numbering: parameters are bound from 1, columns are read from 0.
// A statement is used by one thread at a time, as its connection is.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "persistence/sqlite/error.hpp"
#include "support/traits.hpp"

struct sqlite3_stmt;

namespace korvel::persistence::sqlite {

using Blob = std::vector<std::uint8_t>;
using BlobView = std::span<const std::uint8_t>;

enum class StepResult { row, done };
// SQLite's storage classes, as a column of the current row holds them.
enum class ColumnType { integer, real, text, blob, null };

namespace detail {
using support::is_optional_v;
template <class>
inline constexpr bool always_false_v = false;
struct CacheEntry;
class StatementCache;
}  // namespace detail

class Connection;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // A cached statement is reset, its bindings cleared, and handed back to its connection's cache.
  ~Statement();

  // Binding; `position` starts at 1.
  SqlResult<void> bind_null(int position);
  SqlResult<void> bind_i32(int position, std::int32_t value);
  SqlResult<void> bind_i64(int position, std::int64_t value);
  SqlResult<void> bind_double(int position, double value);
  SqlResult<void> bind_text(int position, std::string_view value);
  // Binds the text without copying it: the caller keeps it alive and unchanged until the statement is
  // reset, rebound or destroyed.
  SqlResult<void> bind_text_borrowed(int position, std::string_view value);
  SqlResult<void> bind_blob(int position, BlobView value);
  // Booleans are stored as 1 and 0.
  SqlResult<void> bind_bool(int position, bool value);

  // Binds by the value's type: bool, signed integers (up to 32 bits as i32, 64 bits as i64), floating
  // point, anything convertible to std::string_view as text, bytes as a blob, std::nullopt as NULL and
  // std::optional<T> as NULL when empty. Unsigned integers are refused at compile time: cast them.
  template <class T>
  SqlResult<void> bind(int position, const T& value);
  // Binds the values to positions 1, 2, ... in order; stops at the first failure.
  template <class... Ts>
  SqlResult<void> bind_all(const Ts&... values);

  SqlResult<StepResult> step();
  // Rewinds the statement so it can run again; its bindings stay.
  void reset();
  void clear_bindings();

  int parameter_count() const;
  int column_count() const;
  std::string_view column_name(int column) const;

  // Column readers for the current row; `column` starts at 0. A value of another storage class is
  // converted by SQLite's own rules; a NULL, a missing column or an integer outside the requested
  // range is a `decode` error.
  ColumnType column_type(int column) const;
  bool is_null(int column) const { return column_type(column) == ColumnType::null; }
  SqlResult<std::int32_t> column_i32(int column) const;
  SqlResult<std::int64_t> column_i64(int column) const;
  SqlResult<double> column_double(int column) const;
  SqlResult<std::string> column_text(int column) const;
  SqlResult<Blob> column_blob(int column) const;
  // Any integer; non-zero is true.
  SqlResult<bool> column_bool(int column) const;

  // Reads by type; std::optional<T> turns NULL into an empty optional.
  template <class T>
  SqlResult<T> column(int column) const;
  // The current row's first columns, read by position into a tuple.
  template <class... Ts>
  SqlResult<std::tuple<Ts...>> row() const;

  // Steps once: the row read into a tuple, or nothing when the statement is done.
  template <class... Ts>
  SqlResult<std::optional<std::tuple<Ts...>>> fetch_optional();
  // Steps once: the row, or the not-found error when the statement is done.
  template <class... Ts>
  SqlResult<std::tuple<Ts...>> fetch_one();
  // Steps to the end, reading every row.
  template <class... Ts>
  SqlResult<std::vector<std::tuple<Ts...>>> fetch_all();
  // Steps to the end, ignoring rows; gives the number of rows the statement changed.
  SqlResult<std::int64_t> execute();

  std::string_view sql() const;
  bool is_cached() const { return entry_ != nullptr; }
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, std::shared_ptr<detail::StatementCache> cache, detail::CacheEntry* entry);

  SqlError error_from(int code) const;
  SqlResult<void> check_bind(int code) const;
  SqlError decode_error(int column, std::string_view expected) const;
  // The column exists and is not NULL.
  bool holds_value(int column) const;

  template <class... Ts, std::size_t... I>
  SqlResult<std::tuple<Ts...>> row_impl(std::index_sequence<I...>) const;

  void release() noexcept;

  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<detail::StatementCache> cache_;
  detail::CacheEntry* entry_ = nullptr;
};

// ---- templates ----

template <class T>
SqlResult<void> Statement::bind(int position, const T& value) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, std::nullopt_t>) {
    return bind_null(position);
  } else if constexpr (detail::is_optional_v<D>) {
    if (!value) {
      return bind_null(position);
    }
    return bind(position, *value);
  } else if constexpr (std::is_same_v<D, bool>) {
    return bind_bool(position, value);
  } else if constexpr (std::is_same_v<D, char> || std::is_same_v<D, char8_t>) {
    static_assert(detail::always_false_v<D>, "bind a character as text, not as a number");
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D> && sizeof(D) <= 4) {
    return bind_i32(position, static_cast<std::int32_t>(value));
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D> && sizeof(D) == 8) {
    return bind_i64(position, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<D>) {
    static_assert(detail::always_false_v<D>, "unsigned values are not bound implicitly: cast to a signed type");
  } else if constexpr (std::is_floating_point_v<D>) {
    return bind_double(position, static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return bind_text(position, std::string_view(value));
  } else if constexpr (std::is_convertible_v<const D&, BlobView>) {
    return bind_blob(position, BlobView(value));
  } else {
    static_assert(detail::always_false_v<D>, "no SQL binding for this type");
  }
}

template <class... Ts>
SqlResult<void> Statement::bind_all(const Ts&... values) {
  SqlResult<void> result;
  int position = 0;
  // Left to right; once a bind fails the rest are skipped.
  ((result = result ? bind(++position, values) : result), ...);
  return result;
}

template <class T>
SqlResult<T> Statement::column(int index) const {
  if constexpr (detail::is_optional_v<T>) {
    using V = typename T::value_type;
    if (is_null(index)) {
      return T{};
    }
    auto value = column<V>(index);
    if (!value) {
      return std::unexpected(std::move(value.error()));
    }
    return T(std::move(*value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return column_bool(index);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return column_i32(index);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return column_i64(index);
  } else if constexpr (std::is_same_v<T, double>) {
    return column_double(index);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return column_text(index);
  } else if constexpr (std::is_same_v<T, Blob>) {
    return column_blob(index);
  } else {
    static_assert(detail::always_false_v<T>, "no column reader for this type");
  }
}

template <class... Ts, std::size_t... I>
SqlResult<std::tuple<Ts...>> Statement::row_impl(std::index_sequence<I...>) const {
  std::optional<SqlError> error;
  auto take = [&]<class T>(int index) -> T {
    if (error) {
      return T{};
    }
    auto value = column<T>(index);
    if (!value) {
      error = std::move(value.error());
      return T{};
    }
    return std::move(*value);
  };
  // Braced initialisation reads the columns left to right.
  std::tuple<Ts...> out{take.template operator()<Ts>(static_cast<int>(I))...};
  if (error) {
    return std::unexpected(std::move(*error));
  }
  return out;
}

template <class... Ts>
SqlResult<std::tuple<Ts...>> Statement::row() const {
  return row_impl<Ts...>(std::index_sequence_for<Ts...>{});
}

template <class... Ts>
SqlResult<std::optional<std::tuple<Ts...>>> Statement::fetch_optional() {
  auto stepped = step();
  if (!stepped) {
    return std::unexpected(std::move(stepped.error()));
  }
  if (*stepped == StepResult::done) {
    return std::optional<std::tuple<Ts...>>();
  }
  auto values = row<Ts...>();
  if (!values) {
    return std::unexpected(std::move(values.error()));
  }
  return std::optional<std::tuple<Ts...>>(std::move(*values));
}

template <class... Ts>
SqlResult<std::tuple<Ts...>> Statement::fetch_one() {
  auto first = fetch_optional<Ts...>();
  if (!first) {
    return std::unexpected(std::move(first.error()));
  }
  if (!*first) {
    return std::unexpected(SqlError::not_found());
  }
  return std::move(**first);
}

template <class... Ts>
SqlResult<std::vector<std::tuple<Ts...>>> Statement::fetch_all() {
  std::vector<std::tuple<Ts...>> rows;
  for (;;) {
    auto next = fetch_optional<Ts...>();
    if (!next) {
      return std::unexpected(std::move(next.error()));
    }
    if (!*next) {
      return rows;
    }
    rows.push_back(std::move(**next));
  }
}

}  // namespace korvel::persistence::sqlite
