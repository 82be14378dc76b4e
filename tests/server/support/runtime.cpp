/*
 * Runs an io_context on its own threads until destruction, which stops it, dropping unfinished
 * work, before joining them.
 */
#include "server/support/runtime.hpp"

namespace korvel::server::testkit {

Runtime::Runtime(unsigned threads) : work_(context_.get_executor()) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  context_.stop();
  for (auto& t : threads_) t.join();
  pool_.join();
}

}  // namespace korvel::server::testkit
