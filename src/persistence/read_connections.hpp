#pragma once
// ReadConnections over the read pool: each read borrows one pooled connection and runs on the
// given blocking executor. ThreadReadConnections, for the short reads of a hot path, reads inline on
// a connection the calling runtime thread holds for good.

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "domain/ports/read_connections.hpp"
#include "persistence/pool.hpp"

namespace korvel::persistence {

class PooledReadConnections final : public domain::ReadConnections {
 public:
  PooledReadConnections(DbPool pool, boost::asio::any_io_executor blocking);

  boost::asio::awaitable<domain::Result<void>> run(
      std::function<domain::Result<void>(domain::DbConnection&)> work) override;

 private:
  DbPool pool_;
  boost::asio::any_io_executor blocking_;
};

// Reads on a connection of the calling runtime thread's own. `threads` connections are opened
// outside the pool, one after another on `blocking`, so that building this costs the program's start
// nothing; a thread of `runtime` takes a free open one at its first read and keeps it. The read
// then runs inline, on that thread: a WAL reader never waits for the writer, and nothing waits to
// acquire the connection, so the read costs less than the two thread switches of a pooled one.
// Meant for short reads only (the press's compile): a long one would hold the worker.
//
// A thread that is not one of `runtime`'s, or that finds every open connection taken (or none open
// yet), reads through the pool on `blocking`, as PooledReadConnections does.
//
// A runtime of several contexts (one per thread) passes them all: a thread of any of them is a
// runtime thread.
class ThreadReadConnections final : public domain::ReadConnections {
 public:
  ThreadReadConnections(DbPool pool, boost::asio::any_io_executor runtime, boost::asio::any_io_executor blocking,
                        std::size_t threads);
  ThreadReadConnections(DbPool pool, const std::vector<boost::asio::any_io_executor>& runtime,
                        boost::asio::any_io_executor blocking, std::size_t threads);
  ~ThreadReadConnections() override;

  boost::asio::awaitable<domain::Result<void>> run(
      std::function<domain::Result<void>(domain::DbConnection&)> work) override;

  // Connections open for threads so far, taken or not.
  std::size_t opened() const { return slots_->open.load(std::memory_order_acquire); }

 private:
  struct Slot {
    std::atomic<std::thread::id> owner{};
    std::unique_ptr<sqlite::Connection> connection;
  };
  // Shared with the opening job, which may outlive this. Slot i is set before `open` passes i.
  struct Slots {
    explicit Slots(std::size_t size) : slot(std::make_unique<Slot[]>(size)) {}
    std::unique_ptr<Slot[]> slot;
    std::atomic<std::size_t> open{0};
  };
  // The calling thread's connection, taking a free one for it when it is a runtime thread.
  sqlite::Connection* own_connection();

  std::function<bool()> on_runtime_;
  std::shared_ptr<Slots> slots_;
  PooledReadConnections pooled_;
};

}  // namespace korvel::persistence
