#include "persistence/sqlite/connection.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

namespace korvel::persistence::sqlite {

namespace detail {

// One cached text. At most one idle statement is kept per text; a second statement of the same text
// (prepared while the first was in use) is finalized when it comes back.
struct CacheEntry {
  std::string sql;
  sqlite3_stmt* idle = nullptr;
  // Kept among the recent texts, which are evicted, rather than for the cache's whole life.
  bool recent = false;
  // Statements of this text handed out and not yet back; an entry in use is never evicted.
  std::size_t users = 0;
  std::uint64_t last_used = 0;
};

class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  CacheEntry& entry(std::string_view sql) {
    auto found = entries_.find(sql);
    if (found != entries_.end()) {
      return *found->second;
    }
    return add(entries_, sql, false);
  }

  // The entry of a fixed text by its slot; a slot seen with another text is simply pointed anew.
  CacheEntry& fixed_entry(std::size_t slot, std::string_view sql) {
    if (slot < slots_.size() && slots_[slot] != nullptr && slots_[slot]->sql == sql) {
      return *slots_[slot];
    }
    CacheEntry& found = entry(sql);
    if (slot >= slots_.size()) {
      slots_.resize(slot + 1, nullptr);
    }
    slots_[slot] = &found;
    return found;
  }

  CacheEntry& recent_entry(std::string_view sql) {
    auto found = recent_.find(sql);
    if (found != recent_.end()) {
      found->second->last_used = ++clock_;
      return *found->second;
    }
    trim(recent_statement_capacity - 1);
    CacheEntry& added = add(recent_, sql, true);
    added.last_used = ++clock_;
    return added;
  }

  // Called by a statement when it is done; the connection may have been closed in the meantime.
  void give_back(CacheEntry& entry, sqlite3_stmt* stmt) {
    --entry.users;
    if (closed_ || entry.idle != nullptr) {
      sqlite3_finalize(stmt);
    } else {
      entry.idle = stmt;
    }
    if (entry.recent) {
      trim(recent_statement_capacity);
    }
  }

  // A prepare that failed after taking the entry.
  void abandon(CacheEntry& entry) { --entry.users; }

  void clear() {
    for (auto* entries : {&entries_, &recent_}) {
      for (auto& [sql, entry] : *entries) {
        if (entry->idle != nullptr) {
          sqlite3_finalize(entry->idle);
          entry->idle = nullptr;
        }
      }
    }
  }

  void close() {
    clear();
    closed_ = true;
  }

  std::size_t size() const { return entries_.size(); }
  std::size_t recent_size() const { return recent_.size(); }

 private:
  using Entries = std::unordered_map<std::string_view, std::unique_ptr<CacheEntry>>;

  static CacheEntry& add(Entries& entries, std::string_view sql, bool recent) {
    auto entry = std::make_unique<CacheEntry>();
    entry->sql = std::string(sql);
    entry->recent = recent;
    CacheEntry& ref = *entry;
    entries.emplace(std::string_view(ref.sql), std::move(entry));
    return ref;
  }

  // Evicts least recently used recent texts that no statement holds until at most `limit` remain.
  // While more statements are out at once than the limit, the cache holds one entry more per
  // statement out, and shrinks back as they return.
  void trim(std::size_t limit) {
    while (recent_.size() > limit) {
      auto oldest = recent_.end();
      for (auto it = recent_.begin(); it != recent_.end(); ++it) {
        if (it->second->users == 0 && (oldest == recent_.end() || it->second->last_used < oldest->second->last_used)) {
          oldest = it;
        }
      }
      if (oldest == recent_.end()) {
        return;
      }
      if (oldest->second->idle != nullptr) {
        sqlite3_finalize(oldest->second->idle);
      }
      recent_.erase(oldest);
    }
  }

  bool closed_ = false;
  std::uint64_t clock_ = 0;
  // Keys view the entry's own text. Fixed texts are never erased while the cache lives; recent ones
  // only when no statement refers to them.
  Entries entries_;
  Entries recent_;
  // Fixed texts' entries by slot; they point into `entries_`, whose entries stay while the cache lives.
  std::vector<CacheEntry*> slots_;
};

}  // namespace detail

namespace {

std::string_view storage_class_name(ColumnType type) {
  switch (type) {
    case ColumnType::integer:
      return "an integer";
    case ColumnType::real:
      return "a real";
    case ColumnType::text:
      return "text";
    case ColumnType::blob:
      return "a blob";
    case ColumnType::null:
      return "NULL";
  }
  return "an unknown value";
}

SqlError error_of(sqlite3* db, int code) {
  // The connection's message describes the most recent failure; fall back to the code's own text.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return SqlError::database(code, message != nullptr ? message : sqlite3_errstr(code));
}

bool is_pragma_name(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- Statement ----

Statement::Statement(sqlite3_stmt* stmt, std::shared_ptr<detail::StatementCache> cache, detail::CacheEntry* entry)
    : stmt_(stmt), cache_(std::move(cache)), entry_(entry) {}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)),
      entry_(std::exchange(other.entry_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  if (stmt_ == nullptr) {
    return;
  }
  if (entry_ != nullptr && cache_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cache_->give_back(*entry_, stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  entry_ = nullptr;
  cache_.reset();
}

SqlError Statement::error_from(int code) const { return error_of(sqlite3_db_handle(stmt_), code); }

SqlResult<void> Statement::check_bind(int code) const {
  if (code != SQLITE_OK) {
    return std::unexpected(error_from(code));
  }
  return {};
}

SqlResult<void> Statement::bind_null(int position) { return check_bind(sqlite3_bind_null(stmt_, position)); }

SqlResult<void> Statement::bind_i32(int position, std::int32_t value) {
  return check_bind(sqlite3_bind_int(stmt_, position, value));
}

SqlResult<void> Statement::bind_i64(int position, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, position, value));
}

SqlResult<void> Statement::bind_double(int position, double value) {
  return check_bind(sqlite3_bind_double(stmt_, position, value));
}

SqlResult<void> Statement::bind_text(int position, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_, position, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

SqlResult<void> Statement::bind_text_borrowed(int position, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_, position, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8));
}

SqlResult<void> Statement::bind_blob(int position, BlobView value) {
  // An empty span may have no data pointer; SQLite would bind NULL for that, so bind a zero-length blob.
  if (value.empty()) {
    return check_bind(sqlite3_bind_zeroblob(stmt_, position, 0));
  }
  return check_bind(sqlite3_bind_blob64(stmt_, position, value.data(), value.size(), SQLITE_TRANSIENT));
}

SqlResult<void> Statement::bind_bool(int position, bool value) { return bind_i32(position, value ? 1 : 0); }

SqlResult<StepResult> Statement::step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) {
    return StepResult::row;
  }
  if (code == SQLITE_DONE) {
    return StepResult::done;
  }
  return std::unexpected(error_from(code));
}

void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

std::string_view Statement::sql() const {
  const char* text = sqlite3_sql(stmt_);
  return text != nullptr ? std::string_view(text) : std::string_view();
}

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return ColumnType::integer;
    case SQLITE_FLOAT:
      return ColumnType::real;
    case SQLITE_TEXT:
      return ColumnType::text;
    case SQLITE_BLOB:
      return ColumnType::blob;
    default:
      return ColumnType::null;
  }
}

SqlError Statement::decode_error(int column, std::string_view expected) const {
  if (column < 0 || column >= column_count()) {
    return SqlError::decode(fmt::format("column {} does not exist (the row has {} columns)", column, column_count()));
  }
  return SqlError::decode(fmt::format("column {} ({}) holds {}, expected {}", column, column_name(column),
                                      storage_class_name(column_type(column)), expected));
}

bool Statement::holds_value(int column) const {
  return column >= 0 && column < column_count() && column_type(column) != ColumnType::null;
}

// Past the NULL test, SQLite converts a value of any storage class to the one asked for by its own
// rules (text to the number it begins with, or 0; a number to its text; a real to an integer by
// dropping the fraction), so a stored value of an unexpected class reads instead of failing the row.

SqlResult<std::int64_t> Statement::column_i64(int column) const {
  if (!holds_value(column)) {
    return std::unexpected(decode_error(column, "an integer"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

SqlResult<std::int32_t> Statement::column_i32(int column) const {
  if (!holds_value(column)) {
    return std::unexpected(decode_error(column, "a 32-bit integer"));
  }
  // A wider value is refused rather than cut to its low 32 bits: an id that silently became another
  // id would read or write the wrong row.
  const auto wide = static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
  if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(SqlError::decode(
        fmt::format("column {} ({}) holds {}, outside the 32-bit integer range", column, column_name(column), wide)));
  }
  return static_cast<std::int32_t>(wide);
}

SqlResult<double> Statement::column_double(int column) const {
  if (!holds_value(column)) {
    return std::unexpected(decode_error(column, "a number"));
  }
  return sqlite3_column_double(stmt_, column);
}

SqlResult<std::string> Statement::column_text(int column) const {
  if (!holds_value(column)) {
    return std::unexpected(decode_error(column, "text"));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return std::string(text != nullptr ? text : "", size);
}

SqlResult<Blob> Statement::column_blob(int column) const {
  if (!holds_value(column)) {
    return std::unexpected(decode_error(column, "a blob"));
  }
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  if (bytes == nullptr) {
    return Blob();
  }
  return Blob(bytes, bytes + size);
}

SqlResult<bool> Statement::column_bool(int column) const {
  if (!holds_value(column)) {
    return std::unexpected(decode_error(column, "a boolean"));
  }
  // The whole 64-bit value is tested: 2^32 is true, not the zero of its low half.
  return sqlite3_column_int64(stmt_, column) != 0;
}

SqlResult<std::int64_t> Statement::execute() {
  for (;;) {
    auto stepped = step();
    if (!stepped) {
      return std::unexpected(std::move(stepped.error()));
    }
    if (*stepped == StepResult::done) {
      return static_cast<std::int64_t>(sqlite3_changes64(sqlite3_db_handle(stmt_)));
    }
  }
}

// ---- Connection ----

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<detail::StatementCache>()) {}

SqlResult<Connection> Connection::open(const std::string& path, OpenOptions options) {
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create) {
      flags |= SQLITE_OPEN_CREATE;
    }
  }
  // Two process-wide settings, which only take before SQLite starts (when something else in the
  // process started it already, SQLite keeps its defaults):
  //   - Nothing here reads SQLite's memory statistics, and keeping them takes a process-wide lock on
  //     every allocation.
  //   - A page cache starts without the bulk allocation of its first pages. A statement with a
  //     temporary table (an INSERT … RETURNING, a sort) makes a cache of its own and frees it at its
  //     end; freeing that bulk at once made the allocator hand memory back to the system on every
  //     such statement, and each hand-back stops every thread of the process for a flush of its
  //     page tables. Pages are then allocated one by one, as they are used.
  static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK &&
                                 sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
  (void)configured;
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    SqlError error = db != nullptr ? error_of(db, code) : SqlError::database(code, sqlite3_errstr(code));
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  if (cache_) {
    cache_->close();
    cache_.reset();
  }
  if (db_ != nullptr) {
    // close_v2 defers the real close until statements still held elsewhere are finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

SqlResult<void> Connection::execute_script(std::string_view sql) {
  if (db_ == nullptr) {
    return std::unexpected(SqlError::misuse("the connection is closed"));
  }
  const char* next = sql.data();
  const char* const end = sql.data() + sql.size();
  while (next < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int code = sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &stmt, &tail);
    if (code != SQLITE_OK) {
      return std::unexpected(error_of(db_, code));
    }
    next = tail;
    if (stmt == nullptr) {
      // Only white space or a comment was left.
      continue;
    }
    int stepped = SQLITE_ROW;
    while (stepped == SQLITE_ROW) {
      stepped = sqlite3_step(stmt);
    }
    if (stepped != SQLITE_DONE) {
      SqlError error = error_of(db_, stepped);
      sqlite3_finalize(stmt);
      return std::unexpected(std::move(error));
    }
    sqlite3_finalize(stmt);
  }
  return {};
}

std::size_t fixed_statement_slot() {
  static std::atomic<std::size_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

SqlResult<Statement> Connection::prepare(std::string_view sql, Caching caching) {
  if (db_ == nullptr) {
    return std::unexpected(SqlError::misuse("the connection is closed"));
  }
  detail::CacheEntry* entry = nullptr;
  if (caching != Caching::uncached) {
    entry = caching == Caching::cached ? &cache_->entry(sql) : &cache_->recent_entry(sql);
  }
  return prepare_in(sql, entry);
}

SqlResult<Statement> Connection::prepare_fixed(std::size_t slot, std::string_view sql) {
  if (db_ == nullptr) {
    return std::unexpected(SqlError::misuse("the connection is closed"));
  }
  return prepare_in(sql, &cache_->fixed_entry(slot, sql));
}

SqlResult<Statement> Connection::prepare_in(std::string_view sql, detail::CacheEntry* entry) {
  if (entry != nullptr) {
    ++entry->users;
    if (entry->idle != nullptr) {
      return Statement(std::exchange(entry->idle, nullptr), cache_, entry);
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (code != SQLITE_OK || stmt == nullptr) {
    if (entry != nullptr) {
      cache_->abandon(*entry);
    }
    if (code != SQLITE_OK) {
      return std::unexpected(error_of(db_, code));
    }
    return std::unexpected(SqlError::misuse("the SQL text holds no statement"));
  }
  return Statement(stmt, entry != nullptr ? cache_ : nullptr, entry);
}

SqlResult<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (db_ == nullptr) {
    return std::unexpected(SqlError::misuse("the connection is closed"));
  }
  const int code = sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
  if (code != SQLITE_OK) {
    return std::unexpected(error_of(db_, code));
  }
  return {};
}

SqlResult<Statement> Connection::pragma_statement(std::string_view name) {
  if (!is_pragma_name(name)) {
    return std::unexpected(SqlError::misuse(fmt::format("not a pragma name: {}", name)));
  }
  return prepare(fmt::format("PRAGMA {}", name));
}

template <class T>
SqlResult<T> Connection::pragma_value(std::string_view name) {
  auto statement = pragma_statement(name);
  if (!statement) {
    return std::unexpected(std::move(statement.error()));
  }
  auto row = statement->fetch_one<T>();
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  return std::get<0>(std::move(*row));
}

SqlResult<std::int64_t> Connection::pragma_int(std::string_view name) { return pragma_value<std::int64_t>(name); }

SqlResult<std::string> Connection::pragma_text(std::string_view name) { return pragma_value<std::string>(name); }

bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::last_insert_rowid() const {
  return db_ != nullptr ? static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_)) : 0;
}

std::int64_t Connection::total_changes() const {
  return db_ != nullptr ? static_cast<std::int64_t>(sqlite3_total_changes64(db_)) : 0;
}

SqlResult<std::int64_t> Connection::data_version() {
  static const std::size_t slot = fixed_statement_slot();
  auto statement = prepare_fixed(slot, "PRAGMA data_version");
  if (!statement) {
    return std::unexpected(std::move(statement.error()));
  }
  auto row = statement->fetch_one<std::int64_t>();
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  return std::get<0>(*row);
}

std::size_t Connection::cached_statement_count() const { return cache_ ? cache_->size() : 0; }

std::size_t Connection::recent_statement_count() const { return cache_ ? cache_->recent_size() : 0; }

}  // namespace korvel::persistence::sqlite
