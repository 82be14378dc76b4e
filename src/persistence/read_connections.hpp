#pragma once
// ReadConnections over the read pool: each read borrows one pooled connection and runs on the
// given blocking executor. ThreadReadConnections, for the short reads of a hot path, reads inline on
// a connection the calling runtime thread holds for good.

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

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

// Reads on a connection of the calling runtime thread's own. `threads` connections open with it,
// outside the pool; a thread of `runtime` takes a free one at its first read and keeps it. The read
// then runs inline, on that thread: a WAL reader never waits for the writer, and nothing waits to
// acquire the connection, so the read costs less than the two thread switches of a pooled one.
// Meant for short reads only (the press's compile): a long one would hold the worker.
//
// A thread that is not one of `runtime`'s, or that finds every connection taken (or none opened),
// reads through the pool on `blocking`, as PooledReadConnections does.
class ThreadReadConnections final : public domain::ReadConnections {
 public:
  ThreadReadConnections(DbPool pool, boost::asio::any_io_executor runtime, boost::asio::any_io_executor blocking,
                        std::size_t threads);
  ~ThreadReadConnections() override;

  boost::asio::awaitable<domain::Result<void>> run(
      std::function<domain::Result<void>(domain::DbConnection&)> work) override;

  // Connections open for threads, taken or not.
  std::size_t opened() const { return count_; }

 private:
  struct Slot {
    std::atomic<std::thread::id> owner{};
    std::unique_ptr<sqlite::Connection> connection;
  };
  // The calling thread's connection, taking a free one for it when it is a runtime thread.
  sqlite::Connection* own_connection();

  std::function<bool()> on_runtime_;
  std::unique_ptr<Slot[]> slots_;
  std::size_t count_ = 0;
  PooledReadConnections pooled_;
};

}  // namespace korvel::persistence
