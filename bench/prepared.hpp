#pragma once
// A statement prepared once on the raw SQLite API, for the hand-written baselines that the benchmarks
// compare our persistence code against.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace korvel::bench {

class Prepared {
 public:
  // A text that does not prepare ends the benchmark run: its baseline would measure nothing.
  Prepared(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "cannot prepare a baseline statement: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
  }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared() { sqlite3_finalize(stmt_); }

  // The statement reset for another run; its earlier bindings stay until rebound.
  sqlite3_stmt* start() {
    sqlite3_reset(stmt_);
    return stmt_;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace korvel::bench
