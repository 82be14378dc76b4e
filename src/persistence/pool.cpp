#include "persistence/pool.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <sqlite3.h>

#include "persistence/migrations/migrations.hpp"
#include "persistence/writer_state.hpp"
#include "support/log/log.hpp"
#include "support/text/unicode.hpp"

namespace korvel::persistence {

using sqlite::Connection;
using sqlite::SqlError;
using sqlite::SqlResult;

namespace {

constexpr const char* pool_log = "persistence::pool";


SqlResult<Connection> open_connection(const std::string& path) {
  auto connection = Connection::open(path);
  if (!connection) {
    return connection;
  }
  if (auto customized = customize_connection(*connection); !customized) {
    return std::unexpected(std::move(customized.error()));
  }
  return connection;
}

// The driver's validity check before a connection is handed out.
bool is_usable(Connection& connection) {
  auto probe = connection.prepare("SELECT 1");
  return probe && probe->step().has_value();
}

}  // namespace

namespace detail {

struct IdleConnection {
  std::unique_ptr<Connection> connection;
  PoolClock::time_point opened;
  PoolClock::time_point idle_since;
};

class PoolCore : public std::enable_shared_from_this<PoolCore> {
 public:
  PoolCore(std::string path, PoolOptions options) : path_(std::move(path)), options_(std::move(options)) {
    if (!options_.now) {
      options_.now = [] { return PoolClock::now(); };
    }
  }

  const PoolOptions& options() const { return options_; }
  const std::string& path() const { return path_; }

  std::expected<PooledConnection, PersistenceError> get(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!available_.wait_until(lock, deadline, [&] { return !idle_.empty(); })) {
        return std::unexpected(PersistenceError::pool(PoolError(last_failure_)));
      }
      auto candidate = take_idle();
      lock.unlock();
      if (is_usable(*candidate.connection)) {
        return PooledConnection(shared_from_this(), std::move(candidate.connection), candidate.opened);
      }
      KLOG(warn, pool_log, "Dropping a database connection that failed its check");
      candidate.connection.reset();
      lock.lock();
      forget_one();
    }
  }

  std::optional<PooledConnection> try_get() {
    auto taken = get(std::chrono::milliseconds(0));
    if (!taken) {
      return std::nullopt;
    }
    return std::move(*taken);
  }

  void give_back(std::unique_ptr<Connection> connection, PoolClock::time_point opened) {
    bool keep = connection && connection->is_open();
    if (keep && connection->in_transaction()) {
      // The borrower left a transaction open; the next one must not inherit it.
      keep = connection->execute_script("ROLLBACK").has_value() && !connection->in_transaction();
    }
    if (keep && options_.now() - opened >= options_.max_lifetime) {
      keep = false;
    }
    if (!keep) {
      connection.reset();
      std::lock_guard lock(mutex_);
      forget_one();
      return;
    }
    std::lock_guard lock(mutex_);
    idle_.push_back(IdleConnection{std::move(connection), opened, options_.now()});
    available_.notify_one();
  }

  // Opens connections until the pool is full; false when an open failed.
  bool fill() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_ || total_ >= options_.max_size) {
          return true;
        }
        ++total_;
        ++opening_;
      }
      auto opened = open_connection(path_);
      const auto now = options_.now();
      std::lock_guard lock(mutex_);
      --opening_;
      if (!opened) {
        --total_;
        // Retries repeat the same failure; it is logged once per streak.
        if (opened.error().message() != last_failure_) {
          last_failure_ = opened.error().message();
          KLOG(warn, pool_log, "Opening a database connection failed", {{"error", last_failure_}});
        }
        changed_.notify_all();
        return false;
      }
      ++opened_;
      last_failure_.clear();
      idle_.push_back(IdleConnection{std::make_unique<Connection>(std::move(*opened)), now, now});
      available_.notify_one();
      changed_.notify_all();
    }
  }

  // Closes the idle connections past their lifetime or idle time.
  void expire() {
    std::vector<IdleConnection> expired;
    {
      std::lock_guard lock(mutex_);
      const auto now = options_.now();
      auto too_old = [&](const IdleConnection& idle) {
        return now - idle.opened >= options_.max_lifetime || now - idle.idle_since >= options_.idle_timeout;
      };
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (too_old(*it)) {
          expired.push_back(std::move(*it));
          it = idle_.erase(it);
          --total_;
        } else {
          ++it;
        }
      }
    }
    // The connections close here, outside the lock.
  }

  // The maintenance thread: keeps the pool full, retrying failed opens, and runs a pass every interval.
  void maintain() {
    auto next_pass = std::chrono::steady_clock::now() + options_.maintenance_interval;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (total_ < options_.max_size) {
        lock.unlock();
        const bool filled = fill();
        lock.lock();
        if (!filled) {
          wake_.wait_for(lock, options_.retry_interval, [&] { return stopping_; });
          continue;
        }
      }
      wake_.wait_until(lock, next_pass, [&] { return stopping_ || total_ < options_.max_size; });
      if (!stopping_ && std::chrono::steady_clock::now() >= next_pass) {
        lock.unlock();
        expire();
        lock.lock();
        next_pass = std::chrono::steady_clock::now() + options_.maintenance_interval;
      }
    }
  }

  bool wait_until_full(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return total_ == options_.max_size && opening_ == 0; });
  }

  // Waits until no connection is being opened (the maintenance thread may be opening one).
  void wait_for_opens() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return opening_ == 0; });
  }

  PoolError failure() const {
    std::lock_guard lock(mutex_);
    return PoolError(last_failure_);
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }

  PoolState state() const {
    std::lock_guard lock(mutex_);
    return PoolState{total_, idle_.size(), opened_};
  }

 private:
  IdleConnection take_idle() {
    // Most recently returned first: its pages are the warmest.
    IdleConnection taken = std::move(idle_.back());
    idle_.pop_back();
    return taken;
  }

  // A connection was closed for good; the maintenance thread opens a replacement.
  void forget_one() {
    --total_;
    wake_.notify_all();
  }

  const std::string path_;
  PoolOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable available_;  // an idle connection was added
  std::condition_variable changed_;    // an open finished, successfully or not
  std::condition_variable wake_;       // the maintenance thread has work or must stop
  std::vector<IdleConnection> idle_;
  std::size_t total_ = 0;
  std::size_t opening_ = 0;
  std::uint64_t opened_ = 0;
  std::string last_failure_;
  bool stopping_ = false;
};

}  // namespace detail

// ---- PooledConnection ----

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolCore> core, std::unique_ptr<Connection> connection,
                                   PoolClock::time_point opened)
    : core_(std::move(core)), connection_(std::move(connection)), opened_(opened) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    core_ = std::move(other.core_);
    connection_ = std::move(other.connection_);
    opened_ = other.opened_;
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() noexcept {
  if (core_ && connection_) {
    core_->give_back(std::move(connection_), opened_);
  }
  core_.reset();
  connection_.reset();
}

// ---- DbPool ----

// Owns the maintenance thread; borrowed connections keep only the core alive, so the thread stops as
// soon as the last pool handle is gone.
class DbPool::Runner {
 public:
  explicit Runner(std::shared_ptr<detail::PoolCore> core)
      : core_(std::move(core)), thread_([core = core_.get()] { core->maintain(); }) {}
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  ~Runner() {
    core_->stop();
    thread_.join();
  }
  detail::PoolCore& core() const { return *core_; }

 private:
  std::shared_ptr<detail::PoolCore> core_;
  std::thread thread_;
};

DbPool::DbPool(std::shared_ptr<Runner> runner) : runner_(std::move(runner)) {}

detail::PoolCore& DbPool::core() const { return runner_->core(); }

std::expected<PooledConnection, PersistenceError> DbPool::get() const {
  return core().get(core().options().connection_timeout);
}

std::expected<PooledConnection, PersistenceError> DbPool::get(std::chrono::milliseconds timeout) const {
  return core().get(timeout);
}

std::optional<PooledConnection> DbPool::try_get() const { return core().try_get(); }

SqlResult<Connection> DbPool::open_outside() const { return open_connection(core().path()); }

PoolState DbPool::state() const { return core().state(); }

const PoolOptions& DbPool::options() const { return core().options(); }

void DbPool::run_maintenance() const {
  core().expire();
  core().fill();
  core().wait_for_opens();
}

// ---- DbWriter ----


Connection& DbWriter::Guard::connection() const { return *state_->connection; }

bool DbWriter::Guard::poisoned() const { return state_->poisoned; }

void DbWriter::Guard::mark_poisoned() { state_->poisoned = true; }

DbWriter::DbWriter(PooledConnection connection, ControlStatement control) {
  if (!control) {
    // Kept prepared on the connection: every write begins and ends with these, and parsing them anew
    // each time is a measurable share of a short write.
    control = [](Connection& connection, std::string_view sql) -> SqlResult<void> {
      auto statement = connection.prepare(sql);
      if (!statement) return std::unexpected(std::move(statement.error()));
      auto done = statement->execute();
      if (!done) return std::unexpected(std::move(done.error()));
      return {};
    };
  }
  state_ = std::make_shared<Guard::State>(std::move(connection), std::move(control));
}

DbWriter::Guard DbWriter::lock() const {
  state_->waiting.fetch_add(1);
  std::unique_lock held(state_->mutex);
  state_->waiting.fetch_sub(1);
  return Guard(std::move(held), state_);
}

bool DbWriter::writers_waiting() const { return state_->waiting.load() > 0; }

void DbWriter::let_waiting_writers_in() const {
  constexpr std::chrono::milliseconds bound{20};
  for (const auto until = std::chrono::steady_clock::now() + bound;
       state_->waiting.load() > 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();
  }
}

struct WalCheckpoints : std::enable_shared_from_this<WalCheckpoints> {
  WalCheckpoints(boost::asio::any_io_executor executor, DbPool pool, int pages)
      : executor(std::move(executor)), pool(std::move(pool)), pages(pages) {}

  // SQLite's hook after every COMMIT of the writer connection, on the writing thread: `logged` is
  // the number of pages in the log.
  static int committed(void* self, sqlite3*, const char*, int logged) {
    static_cast<WalCheckpoints*>(self)->ask(logged);
    return SQLITE_OK;
  }

  // A checkpoint lets the log start over only where it has written back every page before the next
  // write begins. Under writes that keep coming (a device pressing as fast as it is answered) each
  // one finds a few pages written since the checkpoint began, and the log grows on past the bound:
  // asking again at every commit from there ran checkpoints back to back, each flushing both files
  // while the writer appended and taking a pool thread for good. So a log that has not started over
  // is checkpointed again only once it has grown by the bound once more.
  void ask(int logged) {
    // Called inside COMMIT, under the writer's lock: the mark needs no lock of its own. A job that
    // found no free connection checkpointed nothing, so the next commit asks again.
    if (logged < asked_at || skipped.exchange(false)) asked_at = 0;
    if (logged - asked_at < pages || pending.exchange(true)) return;
    asked_at = logged;
    boost::asio::post(executor, [self = shared_from_this()] { self->run(); });
  }

  void run() {
    // A passive checkpoint waits for no reader and no writer; what they still use stays in the log
    // for the next one. A connection checkpoints only once it has the log open, which it opens with
    // its first read after the database went over to the log: so it reads first.
    if (std::optional<PooledConnection> connection = pool.try_get()) {
      auto done = (*connection)->execute_script("SELECT 1 FROM sqlite_master LIMIT 1; PRAGMA wal_checkpoint(PASSIVE);");
      if (!done) {
        KLOG(warn, pool_log, "Checkpointing the database's log failed", {{"error", done.error().message()}});
      }
    } else {
      skipped.store(true);
    }
    pending.store(false);
  }

  boost::asio::any_io_executor executor;
  DbPool pool;
  int pages;
  // The log's length when a checkpoint was last asked for; 0 once the log has started over.
  int asked_at = 0;
  std::atomic<bool> skipped{false};
  std::atomic<bool> pending{false};
};

DbWriter::Guard::State::~State() {
  if (!checkpoints) return;
  if (Connection* open = connection.operator->()) sqlite3_wal_hook(open->handle(), nullptr, nullptr);
}

void DbWriter::checkpoint_on(boost::asio::any_io_executor executor, DbPool pool, int pages) const {
  Guard guard = lock();
  auto checkpoints = std::make_shared<WalCheckpoints>(std::move(executor), std::move(pool), pages);
  // Replaces SQLite's own hook, which checkpoints inside the COMMIT.
  sqlite3_wal_hook(guard.connection().handle(), &WalCheckpoints::committed, checkpoints.get());
  state_->checkpoints = std::move(checkpoints);
}

// ---- opening ----

SqlResult<void> customize_connection(Connection& connection) {
  if (auto busy = connection.execute_script("PRAGMA busy_timeout = 5000;"); !busy) {
    return busy;
  }
  return connection.execute_script("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
}

std::expected<std::string, PersistenceError> database_path(const std::filesystem::path& data_folder) {
  std::string path = (data_folder / "db.sqlite").native();
  if (!support::text::is_valid_utf8(path)) {
    return std::unexpected(PersistenceError::invalid_path());
  }
  return path;
}

std::expected<DbPool, PersistenceError> build_pool(std::string path, PoolOptions options) {
  auto core = std::make_shared<detail::PoolCore>(std::move(path), std::move(options));
  DbPool pool(std::make_shared<DbPool::Runner>(core));
  if (!core->wait_until_full(core->options().connection_timeout)) {
    return std::unexpected(PersistenceError::pool(core->failure()));
  }
  return pool;
}

namespace {

SqlResult<void> switch_to_wal(Connection& connection) {
  auto pragma = connection.prepare("PRAGMA journal_mode = WAL;", sqlite::Caching::uncached);
  if (!pragma) {
    return std::unexpected(std::move(pragma.error()));
  }
  auto mode = pragma->fetch_one<std::string>();
  if (!mode) {
    return std::unexpected(std::move(mode.error()));
  }
  std::string name = std::get<0>(*mode);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name != "wal") {
    // SQLite answers with the mode in force; some files (in memory, some file systems) cannot use WAL.
    return std::unexpected(SqlError::unexpected(fmt::format("journal mode is {}, not wal", name)));
  }
  return {};
}

}  // namespace

std::expected<DbHandles, PersistenceError> create_pool(const std::filesystem::path& data_folder,
                                                       PoolOptions options) {
  std::error_code created;
  std::filesystem::create_directories(data_folder, created);
  if (created) {
    return std::unexpected(PersistenceError::io(created));
  }
  auto path = database_path(data_folder);
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  auto pool = build_pool(std::move(*path), std::move(options));
  if (!pool) {
    return std::unexpected(std::move(pool.error()));
  }
  auto writer = pool->get();
  if (!writer) {
    return std::unexpected(std::move(writer.error()));
  }
  if (auto wal = switch_to_wal(**writer); !wal) {
    return std::unexpected(PersistenceError::query(std::move(wal.error())));
  }
  if (auto migrated = migrations::apply_pending_migrations(**writer); !migrated) {
    // The detail was logged by the migration runner; the start-up only learns that it failed.
    return std::unexpected(PersistenceError::migration());
  }
  // One edit of a large deck (deleting or importing a profile of thousands of items) touches far
  // more pages than SQLite's default cache of 2 MiB holds: the pages it changed were spilled and
  // read back over and over, so its time grew faster than its size. The writer keeps up to 128 MiB;
  // the cache fills only with pages it reads, so a small deck's writer stays small.
  if (auto cache = (*writer)->execute_script("PRAGMA cache_size = -131072;"); !cache) {
    return std::unexpected(PersistenceError::query(std::move(cache.error())));
  }
  return DbHandles{std::move(*pool), DbWriter(std::move(*writer))};
}

}  // namespace korvel::persistence
