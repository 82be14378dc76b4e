#pragma once
// A thin RAII layer over the SQLite C API: a connection, its prepared statements and a per-connection
// cache of statements whose SQL text never varies, beside a bounded set of recently used varying ones.
// Values reach SQL only as bound parameters.
//
// Positions follow SQLite's own numbering: parameters are bound from 1, columns are read from 0.
// A connection and its statements are used by one thread at a time (the pool and the writer lock see to
// that); connections are opened without SQLite's per-connection mutex.

#include <chrono>
#include <concepts>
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

struct sqlite3;
struct sqlite3_stmt;

namespace korvel::persistence::sqlite {

using Blob = std::vector<std::uint8_t>;
using BlobView = std::span<const std::uint8_t>;

enum class StepResult { row, done };
// `cached` keeps the prepared statement for the connection's life, for texts that never vary.
// `recent` keeps it among the connection's `recent_statement_capacity` most recently used varying
// texts (one per IN-list length, say), so repeated shapes skip preparation while the cache stays
// bounded. `uncached` prepares anew each time.
enum class Caching { cached, recent, uncached };
inline constexpr std::size_t recent_statement_capacity = 16;
// SQLite's storage classes, as a column of the current row holds them.
enum class ColumnType { integer, real, text, blob, null };

namespace detail {
using support::is_optional_v;
template <class>
inline constexpr bool always_false_v = false;
struct CacheEntry;
class StatementCache;
}  // namespace detail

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

  // Column readers for the current row; `column` starts at 0. A NULL, a storage class that does not fit
  // the requested type, or an integer outside the requested range is a `decode` error.
  ColumnType column_type(int column) const;
  bool is_null(int column) const { return column_type(column) == ColumnType::null; }
  SqlResult<std::int32_t> column_i32(int column) const;
  SqlResult<std::int64_t> column_i64(int column) const;
  // Accepts integer and real storage.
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
  bool holds(int column, ColumnType type) const;

  template <class... Ts, std::size_t... I>
  SqlResult<std::tuple<Ts...>> row_impl(std::index_sequence<I...>) const;

  void release() noexcept;

  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<detail::StatementCache> cache_;
  detail::CacheEntry* entry_ = nullptr;
};

struct OpenOptions {
  bool read_only = false;
  // Create the file when it does not exist (ignored for read-only connections).
  bool create = true;
};

// A number never handed out before, to name one fixed statement text on every connection. Never 0.
std::size_t fixed_statement_slot();

class Connection {
 public:
  // Opens the database at `path` (UTF-8; ":memory:" for a private in-memory database).
  static SqlResult<Connection> open(const std::string& path, OpenOptions options = {});

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Finalizes the cached statements and closes the connection. Statements still held elsewhere keep the
  // underlying handle alive until they are destroyed; they are never returned to a cache again.
  void close() noexcept;
  bool is_open() const { return db_ != nullptr; }

  // Runs a script of statements without parameters, discarding any rows, and stops at the first failure.
  SqlResult<void> execute_script(std::string_view sql);

  // Prepares one statement. A cached or recent statement is taken from, and later handed back to, this
  // connection's cache keyed by its exact text; use Caching::recent or Caching::uncached for text that
  // varies.
  SqlResult<Statement> prepare(std::string_view sql, Caching caching = Caching::cached);
  // As prepare(sql), for a text that never varies and was given `slot` (from fixed_statement_slot()):
  // the kept statement is found by the slot without hashing the text, which is still compared.
  SqlResult<Statement> prepare_fixed(std::size_t slot, std::string_view sql);

  SqlResult<void> set_busy_timeout(std::chrono::milliseconds timeout);

  // Reads a pragma's current value ("PRAGMA <name>"); the name is letters and underscores only.
  SqlResult<std::int64_t> pragma_int(std::string_view name);
  SqlResult<std::string> pragma_text(std::string_view name);

  // True while an explicit transaction is open (SQLite is out of autocommit mode).
  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;
  // Rows this connection has inserted, updated or deleted since it opened, rolled back or not.
  std::int64_t total_changes() const;
  // Changes with every commit by another connection or process, never with this one's own; inside a
  // transaction it also starts the read, so it holds for what the transaction sees.
  SqlResult<std::int64_t> data_version();
  // Texts kept for the connection's life, and varying texts kept for now (never more than
  // `recent_statement_capacity` while no more statements than that are in use at once).
  std::size_t cached_statement_count() const;
  std::size_t recent_statement_count() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db);
  SqlResult<Statement> pragma_statement(std::string_view name);
  // Hands out `entry`'s idle statement, or prepares `sql` (kept in `entry` when there is one).
  SqlResult<Statement> prepare_in(std::string_view sql, detail::CacheEntry* entry);
  template <class T>
  SqlResult<T> pragma_value(std::string_view name);

  sqlite3* db_ = nullptr;
  std::shared_ptr<detail::StatementCache> cache_;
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
