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
  domain::Result<void> result;
  try {
    result = work(connection->connection());
  } catch (const std::exception& error) {
    result = std::unexpected(domain::DomainError::infrastructure(error));
  }
  co_return result;
}

}  // namespace

PooledReadConnections::PooledReadConnections(DbPool pool, boost::asio::any_io_executor blocking)
    : pool_(std::move(pool)), blocking_(std::move(blocking)) {}

boost::asio::awaitable<domain::Result<void>> PooledReadConnections::run(
    std::function<domain::Result<void>(domain::DbConnection&)> work) {
  // Named, not a temporary inside the co_await: GCC 12 may end such temporaries too early.
  auto read = read_on_connection(pool_, std::move(work));
  domain::Result<void> result;
  try {
    result = co_await boost::asio::co_spawn(blocking_, std::move(read), boost::asio::use_awaitable);
  } catch (const std::exception& error) {
    // The blocking work was cancelled or could not run.
    result = std::unexpected(domain::DomainError::infrastructure(error));
  }
  co_return result;
}

}  // namespace korvel::persistence
