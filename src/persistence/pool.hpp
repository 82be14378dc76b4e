#pragma once
// Opening the database: a pool of SQLite connections to `db.sqlite` in the data folder, one of which is
// taken out for good as the single writer connection. Reads borrow a pooled connection for one
// operation; every write transaction runs on the writer connection while holding its lock.
//
// Borrowing blocks the calling thread while all connections are out, for at most the check-out time
// (30 seconds). SQLite work is short, so a borrower rarely waits; an asynchronous caller that must not
// block its worker thread can use `try_get` and retry, or hand the read to the blocking pool.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "domain/result.hpp"
#include "persistence/persistence_error.hpp"
#include "persistence/sqlite/connection.hpp"

namespace korvel::persistence {

using PoolClock = std::chrono::steady_clock;

struct PoolOptions {
  // Open connections, the writer connection among them.
  std::size_t max_size = 10;
  // How long a check-out waits for a free connection, and how long start-up waits for all to open.
  std::chrono::milliseconds connection_timeout{30'000};
  // Idle connections older than this, or idle for longer than `idle_timeout`, are closed and replaced
  // by the maintenance pass; a borrowed one past its lifetime is closed when it comes back.
  std::chrono::milliseconds max_lifetime{1'800'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds maintenance_interval{30'000};
  // Delay before opening again after a connection failed to open.
  std::chrono::milliseconds retry_interval{250};
  // The clock that ages connections; the steady clock when empty. Waiting always uses real time.
  std::function<PoolClock::time_point()> now{};
};

// The pool's counts, for diagnostics and tests.
struct PoolState {
  // Open connections, borrowed or idle (plus those being opened).
  std::size_t connections = 0;
  std::size_t idle = 0;
  // Connections opened since the pool was built.
  std::uint64_t opened = 0;
};

namespace detail {
class PoolCore;
}

// A connection borrowed from the pool; it goes back when this is destroyed. A transaction left open by
// the borrower is rolled back on the way back.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  sqlite::Connection& operator*() const { return *connection_; }
  sqlite::Connection* operator->() const { return connection_.get(); }
  sqlite::Connection& connection() const { return *connection_; }

 private:
  friend class detail::PoolCore;
  PooledConnection(std::shared_ptr<detail::PoolCore> core, std::unique_ptr<sqlite::Connection> connection,
                   PoolClock::time_point opened);
  void give_back() noexcept;

  std::shared_ptr<detail::PoolCore> core_;
  std::unique_ptr<sqlite::Connection> connection_;
  PoolClock::time_point opened_{};
};

// Shared handle of the read pool; cheap to copy.
class DbPool {
 public:
  // Waits at most the check-out time for a free connection. A time-out is `PersistenceError::Pool`
  // ("sqlite: timed out waiting for connection", plus the last failure to open one when there was one);
  // a read wraps it into the application's Infrastructure error.
  std::expected<PooledConnection, PersistenceError> get() const;
  std::expected<PooledConnection, PersistenceError> get(std::chrono::milliseconds timeout) const;
  // A free connection if there is one right now.
  std::optional<PooledConnection> try_get() const;
  // Opens one more connection to the same database with the same settings, outside the pool: it
  // counts against no borrower and is never aged or replaced.
  sqlite::SqlResult<sqlite::Connection> open_outside() const;

  PoolState state() const;
  const PoolOptions& options() const;
  // Runs one maintenance pass now, in the calling thread: closes the idle connections that are too old
  // or idle for too long and opens connections until the pool is full again; returns when no
  // connection is being opened any more.
  void run_maintenance() const;

 private:
  friend std::expected<DbPool, PersistenceError> build_pool(std::string path, PoolOptions options);
  class Runner;
  explicit DbPool(std::shared_ptr<Runner> runner);
  detail::PoolCore& core() const;

  std::shared_ptr<Runner> runner_;
};

// Shared handle of the one write connection behind a blocking lock.
class DbWriter {
 public:
  // Holds the lock for as long as it lives. Letting it go counts one deck write (deck_writes()),
  // unless the holder changed items' current states alone.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    sqlite::Connection& connection() const;
    sqlite::Connection* operator->() const { return &connection(); }
    // A holder that failed half-way through a transaction marks the lock poisoned; the mark is never
    // cleared, so later writers can refuse to run on that connection.
    bool poisoned() const;
    void mark_poisoned();

   private:
    friend class DbWriter;
    struct State;
    Guard(std::unique_lock<std::mutex> lock, std::shared_ptr<State> state)
        : state_(std::move(state)), lock_(std::move(lock)) {}
    // Declared before the lock so that the mutex outlives its unlocking.
    std::shared_ptr<State> state_;
    std::unique_lock<std::mutex> lock_;
    bool item_states_only_ = false;
  };

  // Issues one transaction-control statement ("BEGIN", "COMMIT", "ROLLBACK") on the connection.
  // Replaced only by tests, to make one of those steps fail.
  using ControlStatement = std::function<sqlite::SqlResult<void>(sqlite::Connection&, std::string_view)>;

  explicit DbWriter(PooledConnection connection, ControlStatement control = {});

  // Blocks until the lock is free; no time-out.
  Guard lock() const;
  // For a holder that takes the lock again and again (a large edit in pieces): returns once every
  // thread that was waiting for the lock has had it, or after a bound of 20 ms. A thread that lets
  // go of a mutex and takes it again at once mostly has it back before a waiting one wakes, which
  // would then wait for every piece. Blocks (briefly) like lock().
  void let_waiting_writers_in() const;
  // Whether a thread waits in lock() right now: a holder working in pieces ends the one under way.
  bool writers_waiting() const;

  // Runs `body(connection)` as one transaction on the write connection, under the lock: "BEGIN", the
  // body, then "COMMIT" when it returned a value or "ROLLBACK" when it returned an error. The body
  // returns a `domain::Result<T>`; the caller gets its value, or its DomainError unchanged, or an
  // Infrastructure error when the transaction itself could not begin or end. A body that throws is
  // rolled back, marks the lock poisoned (every later write is refused) and the exception goes on.
  // A failed COMMIT is rolled back too, so the connection never stays inside a transaction; when
  // even a ROLLBACK fails the runner is broken for good and refuses every later write.
  template <class Body>
  std::invoke_result_t<Body&, sqlite::Connection&> write(Body body) const;
  // As above; `on_commit()` runs after a successful COMMIT, still under the lock, and never after a
  // rollback. In-memory state that must follow the database (the navigation history) changes there.
  template <class Body, class OnCommit>
  std::invoke_result_t<Body&, sqlite::Connection&> write(Body body, OnCommit on_commit) const;

  // As write(body, on_commit), for a body that changes nothing but items' current states (their
  // state column): its write is left out of deck_writes().
  template <class Body, class OnCommit>
  std::invoke_result_t<Body&, sqlite::Connection&> write_item_states(Body body, OnCommit on_commit) const;

  // How many times the lock was let go by a holder that may have changed anything but items'
  // current states: every write and every other hold of the lock counts, whether it committed or
  // not. It moves on after the holder's COMMIT, before the lock is free; reads that keep what they
  // found while it stands still read it before they read the database. Callable from any thread,
  // without the lock.
  std::uint64_t deck_writes() const;

  // True once a ROLLBACK failed; final for the run. Takes the lock, so never call it from a body.
  bool broken() const;

  // From now on the write-ahead log is checkpointed (written back into the database file, which is
  // then flushed to disk) by a job on `executor`, on a free connection of `pool`, once it holds
  // `pages` pages; without this SQLite does it itself inside the COMMIT that passes them, on the
  // writing thread, which may be a runtime worker. A checkpoint already under way is not asked for
  // again, and one that finds no free connection is left to the next commit. A log that has not
  // started over since a checkpoint was asked for (writes kept coming while it ran) is checkpointed
  // again once it has grown by `pages` more. Takes the lock.
  void checkpoint_on(boost::asio::any_io_executor executor, DbPool pool, int pages = 1000) const;

 private:
  // The non-generic steps of `write`; each returns the error the caller must see, if any.
  template <class Body, class OnCommit>
  std::invoke_result_t<Body&, sqlite::Connection&> write_under(Guard guard, Body body, OnCommit on_commit) const;

  domain::Result<void> begin_write(Guard& guard) const;
  domain::Result<void> commit_write(Guard& guard) const;
  domain::Result<void> rollback_write(Guard& guard) const;
  void abandon_write(Guard& guard) const noexcept;

  std::shared_ptr<Guard::State> state_;
};

template <class Body>
std::invoke_result_t<Body&, sqlite::Connection&> DbWriter::write(Body body) const {
  return write(std::move(body), [] {});
}

template <class Body, class OnCommit>
std::invoke_result_t<Body&, sqlite::Connection&> DbWriter::write(Body body, OnCommit on_commit) const {
  return write_under(lock(), std::move(body), std::move(on_commit));
}

template <class Body, class OnCommit>
std::invoke_result_t<Body&, sqlite::Connection&> DbWriter::write_item_states(Body body, OnCommit on_commit) const {
  Guard guard = lock();
  guard.item_states_only_ = true;
  return write_under(std::move(guard), std::move(body), std::move(on_commit));
}

template <class Body, class OnCommit>
std::invoke_result_t<Body&, sqlite::Connection&> DbWriter::write_under(Guard guard, Body body, OnCommit on_commit) const {
  using Outcome = std::invoke_result_t<Body&, sqlite::Connection&>;
  if (auto begun = begin_write(guard); !begun) {
    return std::unexpected(std::move(begun.error()));
  }
  std::optional<Outcome> outcome;
  try {
    outcome.emplace(body(guard.connection()));
  } catch (...) {
    abandon_write(guard);
    throw;
  }
  if (*outcome) {
    if (auto committed = commit_write(guard); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
    on_commit();
    return std::move(*outcome);
  }
  if (auto undone = rollback_write(guard); !undone) {
    return std::unexpected(std::move(undone.error()));
  }
  return std::move(*outcome);
}

struct DbHandles {
  DbPool pool;
  DbWriter writer;
};

// The per-connection settings: busy_timeout 5000 ms, then foreign keys on and synchronous NORMAL.
sqlite::SqlResult<void> customize_connection(sqlite::Connection& connection);

// The data folder joined with "db.sqlite", as UTF-8; `InvalidPath` when the path is not valid UTF-8.
std::expected<std::string, PersistenceError> database_path(const std::filesystem::path& data_folder);

// Creates the data folder, opens the pool on `db.sqlite` in it, takes the writer connection out,
// switches the file to the write-ahead journal and applies the pending migrations on it.
std::expected<DbHandles, PersistenceError> create_pool(const std::filesystem::path& data_folder,
                                                       PoolOptions options = {});

// Builds a pool on an existing path and waits until all its connections are open (no journal switch,
// no migrations). `create_pool` is built on it.
std::expected<DbPool, PersistenceError> build_pool(std::string path, PoolOptions options);

}  // namespace korvel::persistence
