#pragma once
// One read on a pooled connection, run on the blocking pool, for the services' coroutines. The work
// is kept in a named function object: GCC 12 may end temporaries inside a co_await too early.

#include <functional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "domain/ports/read_connections.hpp"
#include "domain/result.hpp"

namespace korvel::application::services {

template <class T, class Work>
boost::asio::awaitable<domain::Result<T>> pooled_read(domain::ReadConnections& reads, Work work) {
  std::function<domain::Result<T>(domain::DbConnection&)> job = std::move(work);
  co_return co_await domain::read_with(reads, std::move(job));
}

}  // namespace korvel::application::services
