#pragma once
// Runs commands through invoke_dispatch against a managed state of the test's making, on a runtime
// of two threads, and waits for each answer.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "desktop/frontend/commands/dispatch.hpp"
#include "support/json/parse.hpp"

namespace korvel::desktop::frontend::commands::test {

class Harness {
 public:
  Harness() : work_(io_.get_executor()) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Harness() {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

  std::shared_ptr<shell::ManagedState> state = std::make_shared<shell::ManagedState>();
  // Where the at-once bodies that block run; on the calling thread while there is none.
  boost::asio::any_io_executor blocking;
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Starts a call; the future gives its answer.
  std::future<Answer> start(std::string name, std::string_view payload) {
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = promise->get_future();
    auto value = support::json::parse(payload);
    EXPECT_TRUE(value.has_value()) << payload;
    const bool handled = invoke_dispatch(DispatchContext{state, io_.get_executor(), nullptr, blocking}, std::move(name),
                                         value ? std::move(*value) : support::json::Value(),
                                         [promise](Answer a) { promise->set_value(std::move(a)); });
    if (!handled) promise->set_value(std::unexpected(std::string("not a command")));
    return answer;
  }

  Answer call(std::string name, std::string_view payload = "{}") {
    std::future<Answer> answer = start(std::move(name), payload);
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return std::unexpected(std::string("no answer"));
    }
    return answer.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// The answers of a command that succeeded with `data` and of one that failed with `error`.
inline std::string success(std::string_view data) {
  return "{\"success\":true,\"data\":" + std::string(data) + ",\"error\":null}";
}
inline std::string failure(std::string_view error) {
  return "{\"success\":false,\"data\":null,\"error\":\"" + std::string(error) + "\"}";
}
// A command's answer as text, a rejection marked as such.
inline std::string text_of(const Answer& answer) { return answer ? *answer : "rejected: " + answer.error(); }

}  // namespace korvel::desktop::frontend::commands::test
