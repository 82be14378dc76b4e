/*
 * Builds `count` io_contexts, gives each a work guard and one thread to run it, and hands out
 * contexts, executors and thread ids by the same index. Destruction drops the guards and then
 * joins the threads.
 */
#pragma once
// Runtime contexts each run by a thread of its own, as a runtime of one context per thread is,
// until the object is destroyed.

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace korvel::test_support {

class ThreadContexts {
 public:
  explicit ThreadContexts(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
      work_.emplace_back(contexts_.back()->get_executor());
    }
    // The threads start once the contexts exist. Each captures the raw pointer, which stays valid
    // because the unique_ptr's target does not move.
    for (auto& context : contexts_) threads_.emplace_back([context = context.get()] { context->run(); });
  }
  ~ThreadContexts() {
    // While its guard lives, run() does not return for lack of work, and the joins below would
    // wait forever.
    work_.clear();
    for (auto& thread : threads_) thread.join();
  }
  ThreadContexts(const ThreadContexts&) = delete;
  ThreadContexts& operator=(const ThreadContexts&) = delete;

  std::size_t size() const { return contexts_.size(); }
  boost::asio::io_context& context(std::size_t i) { return *contexts_.at(i); }
  std::thread::id thread(std::size_t i) const { return threads_.at(i).get_id(); }
  std::vector<boost::asio::any_io_executor> executors() const {
    std::vector<boost::asio::any_io_executor> out;
    for (const auto& context : contexts_) out.push_back(context->get_executor());
    return out;
  }

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace korvel::test_support
