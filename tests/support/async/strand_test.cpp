#include <gtest/gtest.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "support/async/strand.hpp"

namespace {

namespace asio = boost::asio;
using korvel::support::async::running_strand;
using korvel::support::async::Strand;

// Work on the strand finds it; work beside it on the same runtime, a caller off the runtime and
// a plain executor find none.
TEST(RunningStrand, IsFoundOnlyFromWorkTheStrandIsRunning) {
  asio::io_context io;
  const asio::any_io_executor strand = asio::make_strand(io.get_executor());
  const asio::any_io_executor plain = io.get_executor();

  const Strand* on_strand = nullptr;
  const Strand* beside = strand.target<Strand>();
  const Strand* plain_inside = beside;
  asio::post(strand, [&] { on_strand = running_strand(strand); });
  asio::post(plain, [&] {
    beside = running_strand(strand);
    plain_inside = running_strand(plain);
  });
  io.run();

  EXPECT_EQ(on_strand, strand.target<Strand>());
  EXPECT_EQ(beside, nullptr);
  EXPECT_EQ(plain_inside, nullptr);
  EXPECT_EQ(running_strand(strand), nullptr);
}

}  // namespace
