#pragma once
// Events not bound to an item: their name rule, the records the editor reads, the usage events an
// edit records, and test runs of an event's action list.
//
// An event's name is required (nothing but white space is refused) but stored as given, spaces and
// all. Usage events are recorded only once the transaction has committed. Callers hold the service's
// own asynchronous mutex for a whole operation; a test run takes the action service's mutex inside
// it, after the event's transaction has ended.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/action_service/action_service.hpp"
#include "application/action_service/records/action_records.hpp"
#include "application/action_service/run_ports.hpp"
#include "domain/entities/events.hpp"
#include "domain/ports/event_writes.hpp"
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

// "<group>.<type>" of every subscription without an id, in order.
std::vector<std::string> collect_added_event_sources(const std::vector<SetEventSubscriptionDto>& subscriptions);

class EventService {
 public:
  EventService(std::shared_ptr<domain::EventWrites> writes,
               support::async::Locked<action_service::ActionService> action_service,
               std::shared_ptr<domain::UsagePort> usage);

  // Fails with InvalidItemState "Event name is required" when nothing but white space is given.
  static domain::Result<void> check_event_name(std::string_view name);

  // All events not bound to an item, in ascending id.
  domain::Result<std::vector<EventDto>> get_events();
  domain::Result<EventDto> create_event(std::string name, std::optional<std::int32_t> event_group_id,
                                        std::optional<std::int32_t> queue_id,
                                        std::vector<action_service::records::SetActionDto> actions);
  domain::Result<EventActionsDto> get_event_actions(std::int32_t id);
  domain::Result<EventDto> set_event_enabled(std::int32_t id, bool enabled);
  domain::Result<EventDto> set_event(SetEventDto event);
  // Replaces the event's settings, sources and actions.
  domain::Result<EventActionsDto> set_event_actions(SetEventActionsDto event);
  domain::Result<EventDto> duplicate_event(std::int32_t id);
  domain::Result<void> delete_event(std::int32_t id);

  // Starts a run of the event's action list with no item and returns once it is started.
  boost::asio::awaitable<domain::Result<void>> test_event(std::int32_t id,
                                                         std::shared_ptr<action_service::Navigator> navigator);

 private:
  std::shared_ptr<domain::EventWrites> writes_;
  support::async::Locked<action_service::ActionService> action_service_;
  std::shared_ptr<domain::UsagePort> usage_;
};

}  // namespace korvel::application::services
