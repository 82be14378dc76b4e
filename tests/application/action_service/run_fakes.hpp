/*
 * Stands in for what an action run reaches outside itself, so a test can set the answers first and
 * read afterwards what the run did. RunWorld builds the fakes, many of them around one Journal,
 * and deps() hands them to the run as its RunDeps. Fakes that can fail, throw or wait write their
 * journal line first, so the journal shows attempts as well as successes. Usage events, window
 * events and name lookups go to lists of their own and do not add to the journal's line count,
 * which tests wait on. Public fields are meant to be filled before the run starts.
 */
#pragma once
// Fakes of what an action run reaches, each recording what it was asked, and a RunDeps built from
// them (with the real resolver registry).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "application/action_service/interpreter/interpreter.hpp"
#include "application/action_service/fake_declarations.hpp"
#include "application/action_service/run_ports.hpp"
#include "application/services/value_resolver.hpp"
#include "application/fakes/recording_keyboard.hpp"
#include "domain/entities/deck.hpp"
#include "domain/ports/event_broadcaster.hpp"
#include "domain/ports/frontend_events.hpp"
#include "domain/ports/item_state_transitions.hpp"
#include "domain/variable.hpp"
#include "support/async/notify.hpp"

namespace korvel::test_support::runs {

namespace action_service = application::action_service;
using boost::asio::awaitable;
using domain::Result;
using domain::ScalarValue;

// A journal shared by the fakes, in the order things happened.
struct Journal {
  // The text and the thread id are pushed under one lock, so index k in lines and index k in
  // threads belong to the same call.
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    threads.push_back(std::this_thread::get_id());
  }
  // Returns a copy made under the lock, so a test can poll it while a run is still adding lines.
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex);
    return lines;
  }
  // The thread each line was added on.
  std::vector<std::thread::id> threads_of_all() const {
    std::lock_guard lock(mutex);
    return threads;
  }
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::thread::id> threads;
};

// The uuid is derived from the id, so state(2) has the uuid "state-2".
inline domain::State state(std::int32_t id) {
  domain::State s;
  s.id = id;
  s.uuid = fmt::format("state-{}", id);
  return s;
}

// Without a state id the item carries no snapshot at all, which the transitions below treat as
// having no current state. The board is 1 for every item built here.
inline domain::Item item_showing(std::int32_t id, std::optional<std::int32_t> state_id) {
  domain::Item item;
  item.id = id;
  item.board_id = 1;
  if (state_id) item.state = domain::StateSnapshot::from_state(state(*state_id));
  return item;
}

// Items and their states (ascending ids) in memory; each transition is applied under one lock. The
// random step takes the first state other than the current one.
class FakeStates final : public domain::ItemStateTransitions {
 public:
  // Filled directly by the test and not guarded from outside; mutex_ covers only access through
  // the methods. An item needs an entry here to be found, and its possible states under the same
  // id in the map below.
  std::map<std::int32_t, domain::Item> items;
  std::map<std::int32_t, std::vector<domain::State>> states;
  // While set, each transition returns this error before it looks up the item, so nothing changes.
  std::optional<domain::DomainError> failure;

  // Steps to the state after the current one and wraps at the end: with ids 1, 2, 3 and current 3,
  // k is 2 and (2 + 1) % 3 gives index 0, so state 1 follows. A single state follows itself. If
  // the current state is not in the list, nothing is chosen and the item stays as it was.
  Result<std::optional<domain::Item>> advance_state_blocking(std::int32_t item_id) override {
    return apply(item_id, [](std::optional<std::int32_t> current, const std::vector<domain::State>& list) {
      for (std::size_t k = 0; k < list.size(); ++k) {
        if (list[k].id == current) return std::optional(list[(k + 1) % list.size()]);
      }
      return std::optional<domain::State>{};
    });
  }
  // The choice is fixed so that tests can predict it: from 1, 2, 3 it picks 2 when 1 is current,
  // and 1 when 2 or 3 is. An item without a current state gets no choice, even if it has states,
  // and neither does one whose only state is the current one.
  Result<std::optional<domain::Item>> random_state_blocking(std::int32_t item_id) override {
    return apply(item_id, [](std::optional<std::int32_t> current, const std::vector<domain::State>& list) {
      for (const auto& state : list) {
        if (current && state.id != *current) return std::optional(state);
      }
      return std::optional<domain::State>{};
    });
  }
  // Only a state listed for this item can be set; any other id gives an empty optional, not an
  // error.
  Result<std::optional<domain::Item>> set_state_blocking(std::int32_t item_id, std::int32_t state_id) override {
    return apply(item_id, [state_id](std::optional<std::int32_t>, const std::vector<domain::State>& list) {
      for (const auto& state : list) {
        if (state.id == state_id) return std::optional(state);
      }
      return std::optional<domain::State>{};
    });
  }

  // For assertions after a run. The item must exist, since at() throws std::out_of_range for an
  // unknown id; an item without a state gives nullopt.
  std::optional<std::int32_t> current(std::int32_t item_id) {
    std::lock_guard lock(mutex_);
    const auto& item = items.at(item_id);
    return item.state ? item.state->id : std::nullopt;
  }

 private:
  // Shared path of the three transitions, with three outcomes: the set failure, an empty optional
  // for an unknown item or when choose picks nothing, or a copy of the updated item. choose is
  // called with mutex_ held, and the mutex is not recursive, so it must not call back into this
  // class.
  template <class Choose>
  Result<std::optional<domain::Item>> apply(std::int32_t item_id, Choose choose) {
    std::lock_guard lock(mutex_);
    if (failure) return std::unexpected(*failure);
    const auto it = items.find(item_id);
    if (it == items.end()) return std::optional<domain::Item>{};
    std::optional<std::int32_t> current;
    if (it->second.state) current = it->second.state->id;
    // operator[] creates an empty list for an item without states; choose then finds nothing to
    // pick.
    const auto chosen = choose(current, states[item_id]);
    if (!chosen) return std::optional<domain::Item>{};
    // Stored before the copy is returned, so the next transition starts from this state.
    it->second.state = domain::StateSnapshot::from_state(*chosen);
    return std::optional<domain::Item>(it->second);
  }
  std::mutex mutex_;
};

// Records the state id of every item state announced ("item 7 state 2").
class StateBroadcaster final : public domain::EventBroadcaster {
 public:
  explicit StateBroadcaster(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  // Returned only after the line is written, so a refused announcement still shows in the journal.
  std::optional<domain::DomainError> failure;

  // The item is taken by reference and read only once the awaitable runs, so the caller must keep
  // it alive until the await is over.
  awaitable<Result<void>> item_state_changed(const domain::Item& item) override {
    // An item without a state, or whose state has no id, is written as -1, as in "item 7 state
    // -1".
    journal_->add(fmt::format("item {} state {}", item.id, item.state && item.state->id ? *item.state->id : -1));
    if (failure) co_return std::unexpected(*failure);
    co_return Result<void>{};
  }
  // This and the events below succeed without a journal line, so they never disturb the counts a
  // test expects.
  awaitable<Result<void>> item_deleted(std::uint32_t, std::uint32_t, std::uint32_t) override { co_return Result<void>{}; }
  awaitable<Result<void>> clients_changed() override { co_return Result<void>{}; }
  awaitable<Result<void>> profile_changed(std::uint32_t) override { co_return Result<void>{}; }
  awaitable<Result<void>> current_state_changed(std::string) override { co_return Result<void>{}; }
  awaitable<Result<void>> client_deleted(std::string) override { co_return Result<void>{}; }
  awaitable<Result<void>> variable_updated(const domain::Variable&) override { co_return Result<void>{}; }
  awaitable<Result<void>> variable_deleted(std::string) override { co_return Result<void>{}; }

 private:
  std::shared_ptr<Journal> journal_;
};

// The public methods only build their line; answer() writes it and picks the result, so all three
// share one failure setting.
class FakeNavigator final : public action_service::Navigator {
 public:
  explicit FakeNavigator(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  std::optional<domain::DomainError> failure;

  awaitable<Result<void>> open_board(std::int32_t board_id) override { return answer(fmt::format("open_board {}", board_id)); }
  awaitable<Result<void>> switch_profile(std::int32_t profile_id) override {
    return answer(fmt::format("switch_profile {}", profile_id));
  }
  awaitable<Result<void>> go_back() override { return answer("go_back"); }

 private:
  // Takes the line by value because the coroutine body starts only when awaited, after the
  // caller's temporary string is gone. A navigation that is never awaited therefore leaves no
  // line.
  awaitable<Result<void>> answer(std::string line) {
    journal_->add(std::move(line));
    if (failure) co_return std::unexpected(*failure);
    co_return Result<void>{};
  }
  std::shared_ptr<Journal> journal_;
};

// Records the request and succeeds every time. The navigation kind is written as its number, so
// expected lines depend on the order of the enum's values.
class FakeClients final : public action_service::RunClients {
 public:
  explicit FakeClients(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  awaitable<Result<void>> navigate(std::string uuid, action_service::NavigationKind kind, std::int32_t id,
                                   bool announce) override {
    journal_->add(fmt::format("navigate {} kind {} id {} announce {}", uuid, static_cast<int>(kind), id, announce));
    co_return Result<void>{};
  }

 private:
  std::shared_ptr<Journal> journal_;
};

// Global variables by uuid; writes check the type like the variable service does.
class FakeVariables final : public action_service::RunVariables {
 public:
  explicit FakeVariables(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  // A variable exists only if the test puts it here, and the kind of its first value fixes the
  // type that later writes must have.
  std::map<std::string, ScalarValue> values;

  awaitable<Result<void>> set_value(std::string uuid, ScalarValue value) override { co_return write(uuid, value); }
  // decide gets the current value, or nullopt for an unknown uuid. An empty decision is a success
  // that writes nothing; a value decided for an unknown uuid still fails in write().
  awaitable<Result<void>> set_value_with(std::string uuid, action_service::VariableDecision decide) override {
    std::optional<ScalarValue> current;
    {
      // The lock ends with this block, before decide runs, because write() takes the same mutex
      // and would deadlock if it were still held.
      std::lock_guard lock(mutex_);
      if (const auto it = values.find(uuid); it != values.end()) current = it->second;
    }
    const auto decided = decide(current);
    if (!decided) co_return Result<void>{};
    co_return write(uuid, *decided);
  }

  // Gives nullopt for an unknown uuid, and a copy otherwise, so the result stays valid after the
  // lock is released.
  std::optional<ScalarValue> value(const std::string& uuid) {
    std::lock_guard lock(mutex_);
    const auto it = values.find(uuid);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }

 private:
  // Never creates a variable: an unknown uuid gives variable_not_found, and a value of another
  // kind gives the error from expect_type. Neither failure changes the value or adds a line.
  Result<void> write(const std::string& uuid, const ScalarValue& value) {
    std::lock_guard lock(mutex_);
    const auto it = values.find(uuid);
    if (it == values.end()) return std::unexpected(domain::DomainError::variable_not_found(uuid));
    if (auto fits = value.expect_type(it->second.kind()); !fits) return fits;
    it->second = value;
    // Written while mutex_ is held, so the journal's order of variable lines is the order in which
    // the values were stored.
    journal_->add(fmt::format("variable {} = {}", uuid, domain::debug_text(value)));
    return {};
  }
  std::mutex mutex_;
  std::shared_ptr<Journal> journal_;
};

// Answers, for its group, the values set per key and counts its calls.
class FakeResolver final : public application::services::ValueResolver {
 public:
  explicit FakeResolver(std::string group) : group_(std::move(group)) {}
  std::map<std::string, ScalarValue> values;
  // Counts lookups that find nothing as well. Atomic, so resolving from several threads keeps the
  // count right.
  std::atomic<int> calls{0};

  // The view points into group_, so it must not be used after the resolver is destroyed.
  std::string_view name() const override { return group_; }
  awaitable<std::optional<ScalarValue>> resolve(std::optional<std::uint32_t>, const domain::SourceRef& source) override {
    ++calls;
    // Only the key of the source decides the answer; the first argument and the source's other
    // fields are ignored.
    const auto it = values.find(source.key);
    if (it == values.end()) co_return std::nullopt;
    co_return it->second;
  }

 private:
  std::string group_;
};

class FakePluginActions final : public domain::PluginActionPort {
 public:
  explicit FakePluginActions(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  // What every call answers; nothing stands for a plugin that did not answer.
  std::optional<domain::ProducedValues> reply = domain::ProducedValues{};
  // Entry k here and entry k in sent_items come from the same call. Both are plain vectors without
  // a lock, so read them once the run is over.
  std::vector<domain::JsonValue> sent_args;
  std::vector<std::optional<std::uint32_t>> sent_items;

  awaitable<std::optional<domain::ProducedValues>> trigger_plugin_action(std::string plugin_id, std::string action_id,
                                                                  std::string, std::optional<std::uint32_t> item_id,
                                                                  domain::JsonValue args) override {
    journal_->add(fmt::format("plugin {}.{}", plugin_id, action_id));
    sent_args.push_back(std::move(args));
    sent_items.push_back(item_id);
    // Copies the member, so the same reply serves every later call.
    co_return reply;
  }

 private:
  std::shared_ptr<Journal> journal_;
};

class RecordingUsage final : public domain::UsagePort {
 public:
  void record(domain::UsageEvent event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // A copy taken under the lock, so it can be looped over while further events arrive.
  std::vector<domain::UsageEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<domain::UsageEvent> events_;
};

// Writes each wait down; with a gate, a wait returns only on a permit.
class FakeTimer final : public action_service::RunTimer {
 public:
  explicit FakeTimer(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  // Null lets a wait return as soon as its line is written. Set it before the run starts, then
  // call notify_one() to let a waiting run go on.
  std::shared_ptr<support::async::Notify> gate;
  bool throws = false;

  awaitable<void> wait(std::chrono::nanoseconds duration) override {
    // Comes before the throw and the gate, so a test can tell from the journal that the run has
    // reached its wait. A delay of 1000 ms reads "wait 1000000000ns".
    journal_->add(fmt::format("wait {}ns", duration.count()));
    // Takes precedence over the gate; the exception reaches whoever awaits the wait.
    if (throws) throw std::runtime_error("timer broke");
    if (gate) co_await gate->notified();
  }

 private:
  std::shared_ptr<Journal> journal_;
};

class FakeAudio final : public domain::AudioPlayer {
 public:
  explicit FakeAudio(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  // The "play" line is written before this is checked, so a refused sound is recorded too, but no
  // handle comes back.
  std::optional<domain::DomainError> failure;

  class Handle final : public domain::PlaybackHandle {
   public:
    explicit Handle(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    // Returns as soon as it has written its line, so a run that waits for a sound is not held up.
    awaitable<void> finished() override {
      journal_->add("sound finished");
      co_return;
    }

   private:
    std::shared_ptr<Journal> journal_;
  };

  awaitable<Result<std::shared_ptr<domain::PlaybackHandle>>> play(domain::SoundSpec sound) override {
    journal_->add("play " + sound.path);
    if (failure) co_return std::unexpected(*failure);
    co_return std::make_shared<Handle>(journal_);
  }
  awaitable<void> stop(domain::SoundScope scope) override {
    // A scope without a tag means every sound and is written as "stop all".
    journal_->add(scope.tag ? "stop " + scope.tag->name : std::string("stop all"));
    co_return;
  }
  awaitable<bool> is_playing(std::optional<domain::SoundTag>) override { co_return false; }

 private:
  std::shared_ptr<Journal> journal_;
};

// The window's events, each as "<event> <payload>".
class RecordingWindow final : public domain::FrontendEvents {
 public:
  Result<void> emit(std::string_view event, const domain::JsonValue& payload) override {
    std::lock_guard lock(mutex_);
    // The payload is turned into text at once, so later changes to it do not alter what was
    // recorded.
    events_.push_back(fmt::format("{} {}", event, payload.dump()));
    return {};
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// The names of items and variables as a test sets them; what it was asked, in order.
class FakeNames final : public action_service::RunNames {
 public:
  std::map<std::int32_t, action_service::StepPlace> items;
  std::map<std::string, std::string> variables;
  std::vector<std::string> asked;

  // Starts from the place set for the item, or an empty one, and then puts the variable's name
  // over it if that uuid is known. Unknown ids are not an error.
  awaitable<action_service::StepPlace> place_of(std::optional<std::int32_t> item_id,
                                                std::optional<std::string> variable_uuid) override {
    // A missing id is written as a dash: item 7 without a variable gives "7 -".
    asked.push_back(fmt::format("{} {}", item_id ? std::to_string(*item_id) : "-", variable_uuid.value_or("-")));
    action_service::StepPlace place;
    if (item_id && items.contains(*item_id)) place = items.at(*item_id);
    if (variable_uuid && variables.contains(*variable_uuid)) place.variable = variables.at(*variable_uuid);
    co_return place;
  }
};

// Every fake of one test, and the RunDeps over them.
struct RunWorld {
  // Must stay the first member: members are initialised in the order they are declared, and the
  // fakes below copy this pointer when they are built.
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<FakeStates> states = std::make_shared<FakeStates>();
  std::shared_ptr<StateBroadcaster> broadcaster = std::make_shared<StateBroadcaster>(journal);
  // Not part of RunDeps; a test passes it along with the run itself.
  std::shared_ptr<FakeNavigator> navigator = std::make_shared<FakeNavigator>(journal);
  std::shared_ptr<FakeClients> clients = std::make_shared<FakeClients>(journal);
  std::shared_ptr<FakeVariables> variables = std::make_shared<FakeVariables>(journal);
  std::shared_ptr<application::services::ValueResolverRegistry> resolvers =
      std::make_shared<application::services::ValueResolverRegistry>();
  std::shared_ptr<FakeDeclarations> catalog = std::make_shared<FakeDeclarations>();
  std::shared_ptr<FakePluginActions> plugins = std::make_shared<FakePluginActions>(journal);
  std::shared_ptr<RecordingUsage> usage = std::make_shared<RecordingUsage>();
  std::shared_ptr<FakeTimer> timer = std::make_shared<FakeTimer>(journal);
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>(journal);
  std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();
  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
  // None unless a test gives names.
  std::shared_ptr<FakeNames> names;

  // Copies the pointers, so the run keeps the fakes alive, and later changes inside a fake reach
  // it. Replacing a pointer of this struct, such as names, has an effect only if done before this
  // call.
  std::shared_ptr<const action_service::interpreter::RunDeps> deps(const boost::asio::any_io_executor& executor) const {
    auto deps = std::make_shared<action_service::interpreter::RunDeps>();
    deps->states = states;
    deps->audio = audio;
    // A real service over the recording keyboard, built anew on each call, as is the notifier
    // below over the broadcaster.
    deps->hotkeys = std::make_shared<application::services::HotkeyService>(keyboard);
    deps->resolvers = resolvers;
    deps->plugin_actions = plugins;
    deps->catalog = catalog;
    deps->variables = variables;
    deps->clients = clients;
    deps->notifier = std::make_shared<application::Notifier>(broadcaster, executor);
    deps->usage = usage;
    deps->timer = timer;
    deps->window = window;
    deps->names = names;
    return deps;
  }
};

}  // namespace korvel::test_support::runs
