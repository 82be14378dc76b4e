#pragma once
// A thin RAII layer over the SQLite C API: a connection, the statements it prepares (statement.hpp)
// and a per-connection cache of statements whose SQL text never varies, beside a bounded set of
// recently used varying ones. Values reach SQL only as bound parameters.
//
// Positions follow SQLite's own numbering: parameters are bound from 1, columns are read from 0.
// A connection and its statements are used by one thread at a time (the pool and the writer lock see to
// that); connections are opened without SQLite's per-connection mutex.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "persistence/sqlite/error.hpp"
#include "persistence/sqlite/statement.hpp"

struct sqlite3;

namespace korvel::persistence::sqlite {

// `cached` keeps the prepared statement for the connection's life, for texts that never vary.
// `recent` keeps it among the connection's `recent_statement_capacity` most recently used varying
// texts (one per IN-list length, say), so repeated shapes skip preparation while the cache stays
// bounded. `uncached` prepares anew each time.
enum class Caching { cached, recent, uncached };
inline constexpr std::size_t recent_statement_capacity = 16;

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

}  // namespace korvel::persistence::sqlite
