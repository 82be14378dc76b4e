#pragma once
// ActionService: starts the runs of item triggers and the test runs of event and routine lists. The
// caller holds the service's lock while the list is compiled; the run then goes on in a task of its
// own that nobody waits for, so a press, a release and a plugin's replies are never held up behind a
// running action list. Compiling reads the database as one short read through the given
// ReadConnections; set-up gives this service the runtime threads' own read connections, so a press's
// read runs inline on its worker (a WAL reader never waits for the writer, and nothing waits to
// acquire the connection); only a thread without a connection of its own reads on the blocking pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "application/action_service/compiler/action_compiler.hpp"
#include "application/action_service/interpreter/interpreter.hpp"
#include "application/action_service/scheduler/run_scheduler.hpp"
#include "domain/entities/events.hpp"
#include "domain/json_value.hpp"
#include "domain/ports/read_connections.hpp"
#include "domain/ports/usage_port.hpp"
#include "domain/result.hpp"

namespace korvel::application::action_service {

class ActionService {
 public:
  ActionService(std::shared_ptr<const compiler::ActionCompiler> compiler, std::shared_ptr<domain::ReadConnections> reads,
                compiler::OpenSource open_source, std::shared_ptr<const interpreter::RunDeps> deps,
                boost::asio::any_io_executor executor);

  // Counts a "press", compiles the item's list for the trigger type and starts its run. The trigger
  // type is read before the first suspension.
  boost::asio::awaitable<domain::Result<void>> trigger_item(std::string_view trigger_type, std::int32_t item_id,
                                                            std::shared_ptr<Navigator> navigator);
  // Compiles the list without an item and starts an item-less run.
  boost::asio::awaitable<domain::Result<void>> start_test_run(std::int32_t action_list_id,
                                                              std::shared_ptr<Navigator> navigator);
  // Compiles the event's list (bound to its item, if it has one) with `filter`, the settings of the
  // subscription that fired, as its Event Filter, and hands the run with its own copy of the payload
  // to the scheduler: started at once, or put behind the runs of the event's queue.
  boost::asio::awaitable<domain::Result<void>> start_event_run(const domain::Event& event,
                                                               std::optional<std::string> filter,
                                                               std::string plugin_id, std::string event_type,
                                                               const domain::JsonValue& payload,
                                                               std::shared_ptr<Navigator> navigator);

  scheduler::RunScheduler& scheduler() { return scheduler_; }
  const std::shared_ptr<const interpreter::RunDeps>& deps() const { return deps_; }

  // Starts a run of the steps in a task of its own; the task owns everything the run uses.
  static void start_run(const boost::asio::any_io_executor& executor, std::vector<domain::Step> steps,
                        std::shared_ptr<const interpreter::RunDeps> deps, std::shared_ptr<Navigator> navigator,
                        std::optional<std::int32_t> item_id);

 private:
  // Runs `compile(source)` on one read connection and gives what it gave.
  template <class T, class Compile>
  boost::asio::awaitable<domain::Result<T>> compile_on_read(Compile compile) const;

  std::shared_ptr<const compiler::ActionCompiler> compiler_;
  std::shared_ptr<domain::ReadConnections> reads_;
  compiler::OpenSource open_source_;
  std::shared_ptr<const interpreter::RunDeps> deps_;
  boost::asio::any_io_executor executor_;
  scheduler::RunScheduler scheduler_;
};

}  // namespace korvel::application::action_service
