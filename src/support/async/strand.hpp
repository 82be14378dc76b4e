#pragma once
// Telling whether a piece of work already runs on the strand an executor names.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

namespace korvel::support::async {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// The strand `executor` names when this thread is running on it; null when the executor is not
// such a strand or the strand runs elsewhere (or nowhere) right now.
inline const Strand* running_strand(const boost::asio::any_io_executor& executor) {
  const auto* strand = executor.target<Strand>();
  if (strand == nullptr || !strand->running_in_this_thread()) return nullptr;
  return strand;
}

}  // namespace korvel::support::async
