#pragma once
// ReadConnections over the read pool: each read borrows one pooled connection and runs on the
// given blocking executor.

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

}  // namespace korvel::persistence
