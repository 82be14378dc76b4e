#pragma once
// The interpreter: runs a compiled program step by step against a run's context. A failing step is
// logged and the run goes on with the next one; conditions never fail; nothing a run does is
// reported to whoever started it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/action_service/interpreter/values.hpp"
#include "application/action_service/plugin_declarations.hpp"
#include "application/action_service/run_ports.hpp"
#include "application/notifier.hpp"
#include "application/services/hotkey_service.hpp"
#include "application/services/value_resolver.hpp"
#include "domain/json_value.hpp"
#include "domain/ports/audio_player.hpp"
#include "domain/ports/frontend_events.hpp"
#include "domain/ports/item_state_transitions.hpp"
#include "domain/ports/plugin_action_port.hpp"
#include "domain/ports/usage_port.hpp"
#include "domain/result.hpp"
#include "domain/run_store.hpp"
#include "domain/step.hpp"
#include "support/async/mutex.hpp"

namespace korvel::application::action_service::interpreter {

// Keeps the states that devices are shown in the order in which the runs committed them. A
// transition and the stamp it gets happen under one lock, so stamps follow commit order; an
// announcement waits for the item's earlier announcements and is left out when a later state of the
// item has gone out already. So two runs changing one item never leave devices on the older state.
//
// The order of an item is kept only while a stamped change of it is held (committed and not yet
// announced or dropped); then it goes, so items changed once, or deleted since, cost nothing. A new
// order starts from nothing safely: every stamp given after it is later than any announced before.
class ItemStateOrder {
  struct Entry {
    support::async::AsyncMutex mutex;
    std::uint64_t announced = 0;  // guarded by mutex
  };

 public:
  struct Stamped {
    domain::Item item;
    std::uint64_t stamp = 0;
    // Keeps the item's order while the change waits for its announcement.
    std::shared_ptr<Entry> hold;
  };

  // Runs `transition()`, one transaction that commits before it returns, and stamps the item it
  // changed.
  template <class Transition>
  domain::Result<std::optional<Stamped>> commit(Transition&& transition) {
    std::lock_guard lock(commit_mutex_);
    domain::Result<std::optional<domain::Item>> changed = transition();
    if (!changed) return std::unexpected(std::move(changed.error()));
    if (!*changed) return std::optional<Stamped>{};
    std::shared_ptr<Entry> hold = entry((*changed)->id);
    return std::optional<Stamped>(Stamped{std::move(**changed), ++next_stamp_, std::move(hold)});
  }
  // Announces the change unless a later one of the same item was announced.
  boost::asio::awaitable<void> announce(const Notifier& notifier, Stamped change);

  // Items whose order is kept.
  std::size_t kept_items() const;

 private:
  struct Table {
    mutable std::mutex mutex;
    std::map<std::int32_t, std::weak_ptr<Entry>> entries;  // guarded by mutex
  };
  // The item's entry, made when no change of the item is held; it leaves the table with its last
  // holder.
  std::shared_ptr<Entry> entry(std::int32_t item_id);

  std::mutex commit_mutex_;
  std::uint64_t next_stamp_ = 0;  // guarded by commit_mutex_
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

// The services every run shares; built once, never changed after.
struct RunDeps {
  std::shared_ptr<domain::ItemStateTransitions> states;
  std::shared_ptr<domain::AudioPlayer> audio;
  std::shared_ptr<services::HotkeyService> hotkeys;
  std::shared_ptr<const services::ValueResolverRegistry> resolvers;
  std::shared_ptr<domain::PluginActionPort> plugin_actions;
  std::shared_ptr<const PluginDeclarations> catalog;
  std::shared_ptr<RunVariables> variables;
  std::shared_ptr<RunClients> clients;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<domain::UsagePort> usage;
  std::shared_ptr<RunTimer> timer;
  std::shared_ptr<ItemStateOrder> state_order = std::make_shared<ItemStateOrder>();
  // The window, told of every failed step as well as the log (none without a window).
  std::shared_ptr<domain::FrontendEvents> window;
  // The names the window is told a failed step by (by ids alone when none).
  std::shared_ptr<RunNames> names;
};

// What every step of a run receives. The run store is the run's own, shared by the branches.
struct RunContext {
  std::optional<std::int32_t> item_id{};
  std::shared_ptr<const RunDeps> deps;
  std::shared_ptr<Navigator> navigator;
  domain::RunStore* run_store = nullptr;
};

// "Some(12)" or "None", as the run's log lines write an item id.
std::string item_id_text(std::optional<std::int32_t> item_id);

// The sentence the window shows for a failed step: the action's kind, the item, board and variable
// by name where they are known, and the error; a set-variable step whose variable does not exist
// says so instead of giving its uuid.
std::string step_failure_message(std::string_view action, const StepPlace& place, const domain::DomainError& error,
                                 bool sets_variable);

struct Interpreter {
  // Runs the steps in order; a failure is logged and the next step runs.
  static boost::asio::awaitable<void> run_steps(const RunContext& context, std::span<const domain::Step> steps);
  static boost::asio::awaitable<domain::Result<void>> execute_step(const RunContext& context,
                                                                   const domain::Step& step);

  // True or false, resolving each distinct source at most once.
  static boost::asio::awaitable<bool> evaluate_condition(std::optional<std::int32_t> item_id,
                                                         const domain::Condition& condition,
                                                         const services::ValueResolverRegistry& resolvers,
                                                         const domain::RunStore& run_store);
  static boost::asio::awaitable<std::optional<domain::ScalarValue>> resolve_value_source(
      std::optional<std::int32_t> item_id, const domain::SourceRef& source, const services::ValueResolverRegistry& resolvers,
      const domain::RunStore& run_store);

  static boost::asio::awaitable<void> run_plugin_action(const domain::Action& action,
                                                        domain::PluginActionContext action_context,
                                                        const RunContext& context);
  // Stores the produced values that the action declares with a matching type.
  static void validate_produced_values(const std::string& plugin_id, const std::string& action_id,
                                       const domain::ProducedValues& produced, const PluginDeclarations& catalog,
                                       domain::RunStore& run_store);
  // Stores the payload members that the event declares with a matching type.
  static void validate_event_payload(const std::string& plugin_id, const std::string& event_type,
                                     const domain::JsonValue& payload, const PluginDeclarations& catalog,
                                     domain::RunStore& run_store);
};

}  // namespace korvel::application::action_service::interpreter
