#pragma once
// Reads for code that runs on the asynchronous runtime. Where a read runs is the implementation's
// choice: the pooled one borrows a connection for that one operation on the blocking pool, so a slow
// or waiting read never holds up a runtime worker thread; the press's short compile read runs
// inline on a connection the runtime thread holds for good (persistence/read_connections.hpp).

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "domain/ports/repositories/connection.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class ReadConnections {
 public:
  virtual ~ReadConnections() = default;

  // Runs `work` on a connection (borrowed on the blocking pool, or the runtime thread's own) and
  // waits for it. A connection that cannot be borrowed, or work that throws, ends as Infrastructure.
  virtual boost::asio::awaitable<Result<void>> run(std::function<Result<void>(DbConnection&)> work) = 0;
};

// `run` for work that gives a value. `work` is any callable taking the connection and giving a
// Result<T>.
//
// The job handed to `run` owns the work and the slot for its value, shared with this frame: when
// the waiting frame is destroyed while a pooled read still runs (the runtime shutting down), the job
// touches nothing that went with it.
template <class T, class Work>
boost::asio::awaitable<Result<T>> read_with(ReadConnections& reads, Work work) {
  struct Shared {
    Work work;
    std::optional<T> out{};
  };
  auto shared = std::make_shared<Shared>(Shared{std::move(work)});
  // Named, not a temporary inside the co_await: GCC 12 may end such temporaries too early.
  std::function<Result<void>(DbConnection&)> job = [shared](DbConnection& db) -> Result<void> {
    auto value = shared->work(db);
    if (!value) return std::unexpected(std::move(value.error()));
    shared->out.emplace(std::move(*value));
    return {};
  };
  auto done = co_await reads.run(std::move(job));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return std::move(*shared->out);
}

}  // namespace korvel::domain
