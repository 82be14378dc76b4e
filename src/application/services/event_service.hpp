#pragma once
// Events not bound to an item: their name rule, the records the editor reads, the usage events an
// edit records, and test runs of an event's action list.
//
// An event's name is required (nothing but white space is refused) but stored as given, spaces and
// all. A save whose set-variable actions write a value their variable cannot hold is refused before
// anything is written, as an item's is. Usage events are recorded only once the transaction has committed. Callers hold the service's
// own asynchronous mutex for a whole operation; a test run takes the action service's mutex inside
// it, after the event's transaction has ended.
//
// Firing a plugin's event starts every enabled event subscribed to (plugin id, event type), in the
// order the database lists them. Lock order: this service's mutex (held by the caller for the whole
// firing), then the action service's, then the scheduler's queue map. Runs navigate the desktop's
// current selection, through the client state service.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/action_service/action_service.hpp"
#include "application/action_service/records/action_records.hpp"
#include "application/action_service/run_ports.hpp"
#include "application/services/client_state_service.hpp"
#include "domain/entities/events.hpp"
#include "domain/json_value.hpp"
#include "domain/ports/event_writes.hpp"
#include "domain/ports/read_connections.hpp"
#include "domain/ports/repositories/event_repository.hpp"
#include "domain/ports/repositories/routine_repository.hpp"
#include "domain/ports/usage_port.hpp"
#include "domain/result.hpp"
#include "support/async/locked.hpp"

namespace korvel::application::services {

struct EventDto {
  std::int32_t id = 0;
  std::string name{};
  std::optional<std::int32_t> event_group_id{};
  std::optional<std::int32_t> queue_id{};
  bool enabled = true;

  // Keeps those five fields; settings, actions and sources are dropped.
  static EventDto from_event(domain::Event event);
  friend bool operator==(const EventDto&, const EventDto&) = default;
};

struct EventSubscriptionDto {
  std::int32_t id = 0;
  std::string group{};
  std::string type{};
  std::optional<std::string> settings{};

  static EventSubscriptionDto from_source(domain::EventSource source);
  friend bool operator==(const EventSubscriptionDto&, const EventSubscriptionDto&) = default;
};

struct EventActionsDto {
  std::int32_t id = 0;
  std::optional<std::string> settings{};
  std::vector<action_service::records::ActionDto> actions{};
  std::vector<EventSubscriptionDto> subscriptions{};

  static EventActionsDto from_event(domain::Event event);
  friend bool operator==(const EventActionsDto&, const EventActionsDto&) = default;
};

// One source of an event as the editor sends it; no id means a new source.
struct SetEventSubscriptionDto {
  std::optional<std::int32_t> id{};
  std::string group{};
  std::string type{};
  std::optional<std::string> settings{};
};

struct SetEventDto {
  std::int32_t id = 0;
  std::string name{};
  std::optional<std::int32_t> event_group_id{};
  std::optional<std::int32_t> queue_id{};
};

struct SetEventActionsDto {
  // Required by the operation, though the record may come without it.
  std::optional<std::int32_t> id{};
  std::optional<std::string> settings{};
  std::vector<action_service::records::SetActionDto> actions{};
  std::vector<SetEventSubscriptionDto> subscriptions{};
};

// "<group>.<type>" of every subscription without an id, in order, repeats kept.
std::vector<std::string> collect_added_event_sources(const std::vector<SetEventSubscriptionDto>& subscriptions);

inline constexpr std::string_view event_service_log_target = "application::services::event_service";

class EventService {
 public:
  // `events` and `groups` serve the firing of plugin events, `variables` the check of saved values,
  // `reads` both; `client_state` is what the runs navigate.
  EventService(std::shared_ptr<domain::EventWrites> writes,
               support::async::Locked<action_service::ActionService> action_service,
               std::shared_ptr<domain::UsagePort> usage, std::shared_ptr<const domain::EventRepository> events,
               std::shared_ptr<const domain::EventGroupRepository> groups,
               std::shared_ptr<domain::ReadConnections> reads, support::async::Locked<ClientStateService> client_state,
               std::shared_ptr<const domain::VariableRepository> variables);

  // Fails with InvalidItemState "Event name is required" when nothing but white space is given.
  static domain::Result<void> check_event_name(std::string_view name);

  // All events not bound to an item, in ascending id.
  domain::Result<std::vector<EventDto>> get_events();
  // InvalidVariableValue when a set-variable action writes a value of another type than its variable's.
  boost::asio::awaitable<domain::Result<EventDto>> create_event(
      std::string name, std::optional<std::int32_t> event_group_id, std::optional<std::int32_t> queue_id,
      std::vector<action_service::records::SetActionDto> actions);
  domain::Result<EventActionsDto> get_event_actions(std::int32_t id);
  domain::Result<EventDto> set_event_enabled(std::int32_t id, bool enabled);
  domain::Result<EventDto> set_event(SetEventDto event);
  // Replaces the event's settings, sources and actions; refused as create_event is.
  boost::asio::awaitable<domain::Result<EventActionsDto>> set_event_actions(SetEventActionsDto event);
  domain::Result<EventDto> duplicate_event(std::int32_t id);
  domain::Result<void> delete_event(std::int32_t id);

  // Starts a run of the event's action list with no item and returns once it is started.
  boost::asio::awaitable<domain::Result<void>> test_event(std::int32_t id,
                                                         std::shared_ptr<action_service::Navigator> navigator);

  // Starts the runs of the events subscribed to the plugin's event. A disabled event, or one whose
  // group is disabled, is skipped (DEBUG); one whose run cannot be started is logged (WARN "Event run
  // failed, continuing with remaining events") and the others still start. Fails only when the
  // events or their groups cannot be read, and then nothing has started.
  boost::asio::awaitable<domain::Result<void>> fire_plugin_event(std::string plugin_id, std::string event_type,
                                                                domain::JsonValue payload);

 private:
  struct Subscribed {
    std::vector<domain::Event> events;
    // The enabled flag of each existing group the events name.
    std::map<std::int32_t, bool> groups;
  };
  boost::asio::awaitable<domain::Result<Subscribed>> read_subscribed(const std::string& plugin_id,
                                                                     const std::string& event_type);

  std::shared_ptr<domain::EventWrites> writes_;
  support::async::Locked<action_service::ActionService> action_service_;
  std::shared_ptr<domain::UsagePort> usage_;
  std::shared_ptr<const domain::EventRepository> events_;
  std::shared_ptr<const domain::EventGroupRepository> groups_;
  std::shared_ptr<domain::ReadConnections> reads_;
  support::async::Locked<ClientStateService> client_state_;
  std::shared_ptr<const domain::VariableRepository> variables_;
};

}  // namespace korvel::application::services
