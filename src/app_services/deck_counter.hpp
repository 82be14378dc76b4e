#pragma once
// The deck counted through the services of the container, one service locked at a time. The
// events and routines are listed by writer transactions, which may wait for the writer: those run
// on `blocking`, the service's hold going with the work.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "domain/ports/deck_counter.hpp"

namespace korvel::app_services {

struct AppServices;

class ServiceDeckCounter final : public domain::DeckCounter {
 public:
  ServiceDeckCounter(std::shared_ptr<const AppServices> services, boost::asio::any_io_executor blocking);

  boost::asio::awaitable<domain::Result<domain::BoardCounts>> count_boards() override;
  boost::asio::awaitable<domain::Result<std::uint64_t>> count_events() override;
  boost::asio::awaitable<domain::Result<std::uint64_t>> count_routines() override;
  boost::asio::awaitable<domain::Result<std::uint64_t>> count_variables() override;

 private:
  std::shared_ptr<const AppServices> services_;
  boost::asio::any_io_executor blocking_;
};

}  // namespace korvel::app_services
