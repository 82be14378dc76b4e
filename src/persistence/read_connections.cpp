#include "persistence/read_connections.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "persistence/errors.hpp"

namespace korvel::persistence {

namespace {

// Runs on the blocking executor; the connection goes back before the caller resumes.
boost::asio::awaitable<domain::Result<void>> read_on_connection(
    DbPool pool, std::function<domain::Result<void>(domain::DbConnection&)> work) {
  auto connection = borrow(pool);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  co_return work(connection->connection());
}

}  // namespace

PooledReadConnections::PooledReadConnections(DbPool pool, boost::asio::any_io_executor blocking)
    : pool_(std::move(pool)), blocking_(std::move(blocking)) {}

boost::asio::awaitable<domain::Result<void>> PooledReadConnections::run(
    std::function<domain::Result<void>(domain::DbConnection&)> work) {
  try {
    co_return co_await boost::asio::co_spawn(blocking_, read_on_connection(pool_, std::move(work)),
                                             boost::asio::use_awaitable);
  } catch (const std::exception& error) {
    co_return std::unexpected(domain::DomainError::infrastructure(error));
  }
}

}  // namespace korvel::persistence
