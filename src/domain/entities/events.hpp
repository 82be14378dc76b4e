#pragma once
// The stored records of events: the event with its sources, the groups that switch events off and the
// queues that serialise their runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/action.hpp"

namespace korvel::domain {

// A subscription of an event to an event source that a plugin declares.
struct EventSource {
  std::int32_t id = 0;
  std::int32_t event_id = 0;
  std::string group{};
  std::string type{};
  // The stored Event Filter, unparsed.
  std::optional<std::string> settings{};

  friend bool operator==(const EventSource&, const EventSource&) = default;
};

struct Event {
  std::int32_t id = 0;
  std::int32_t action_list_id = 0;
  std::optional<std::int32_t> item_id{};
  std::optional<std::int32_t> event_group_id{};
  std::optional<std::int32_t> queue_id{};
  std::string name{};
  bool enabled = true;
  std::optional<std::string> settings{};
  // In ascending id.
  std::vector<EventSource> sources{};
  std::vector<Action> actions{};

  friend bool operator==(const Event&, const Event&) = default;
};

// An event to add; `name` and `enabled` are always written.
struct NewEvent {
  std::int32_t action_list_id = 0;
  std::optional<std::int32_t> item_id{};
  std::optional<std::int32_t> event_group_id{};
  std::optional<std::int32_t> queue_id{};
  std::string name{};
  bool enabled = true;
  std::optional<std::string> settings{};
};

// A source of an event as the editor sends it; without an id it is a new source.
struct EventSourceInput {
  std::optional<std::int32_t> id{};
  std::string group{};
  std::string type{};
  std::optional<std::string> settings{};

  friend bool operator==(const EventSourceInput&, const EventSourceInput&) = default;
};

struct EventGroup {
  std::int32_t id = 0;
  std::string name{};
  bool enabled = true;

  friend bool operator==(const EventGroup&, const EventGroup&) = default;
};

struct Queue {
  std::int32_t id = 0;
  std::string name{};

  friend bool operator==(const Queue&, const Queue&) = default;
};

struct QueueWithCount {
  Queue queue{};
  // Events not bound to an item that use the queue.
  std::int64_t count = 0;
  friend bool operator==(const QueueWithCount&, const QueueWithCount&) = default;
};

}  // namespace korvel::domain
