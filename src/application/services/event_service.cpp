/*
 * Edits events through the write port, starts test runs of their action lists, and starts the runs
 * of events subscribed to a plugin's event. Edits convert the editor's records to domain inputs,
 * pass a check of set-variable values along with the write, and record usage afterwards. Firing
 * first reads the subscribed events and their groups' flags on a read connection, then takes the
 * action service's lock and starts the enabled ones in turn. What is read is collected in
 * Subscribed, so no database read of this service happens under that lock.
 */
#include "application/services/event_service.hpp"

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "application/client_navigation/desktop_navigator.hpp"
#include "application/services/action_edits.hpp"
#include "application/services/mapping.hpp"
#include "application/services/set_variable_check.hpp"
#include "application/services/test_runs.hpp"
#include "support/log/log.hpp"
#include "support/text/unicode.hpp"
#include "support/try.hpp"

namespace korvel::application::services {

using action_service::records::ActionDto;
using domain::DomainError;
using domain::Result;
using domain::UsageEvent;
using domain::UsageEventKind;

EventDto EventDto::from_event(domain::Event event) {
  return EventDto{event.id, std::move(event.name), event.event_group_id, event.queue_id, event.enabled};
}

EventSubscriptionDto EventSubscriptionDto::from_source(domain::EventSource source) {
  return EventSubscriptionDto{source.id, std::move(source.group), std::move(source.type), std::move(source.settings)};
}

// The event is taken by value so that its settings, actions and sources can be moved out. Name,
// group, queue and enabled flag are not carried over; EventDto holds those.
EventActionsDto EventActionsDto::from_event(domain::Event event) {
  EventActionsDto out;
  out.id = event.id;
  out.settings = std::move(event.settings);
  out.actions.reserve(event.actions.size());
  for (auto& action : event.actions) out.actions.push_back(ActionDto::from_action(std::move(action)));
  out.subscriptions.reserve(event.sources.size());
  for (auto& source : event.sources) out.subscriptions.push_back(EventSubscriptionDto::from_source(std::move(source)));
  return out;
}

// A new subscription with group "clock" and type "tick" yields "clock.tick"; one that already has
// an id yields nothing, so saving an unchanged event reports no added sources.
std::vector<std::string> collect_added_event_sources(const std::vector<SetEventSubscriptionDto>& subscriptions) {
  std::vector<std::string> out;
  for (const auto& subscription : subscriptions) {
    if (!subscription.id) out.push_back(subscription.group + "." + subscription.type);
  }
  return out;
}

EventService::EventService(std::shared_ptr<domain::EventWrites> writes,
                           support::async::Locked<action_service::ActionService> action_service,
                           std::shared_ptr<domain::UsagePort> usage,
                           std::shared_ptr<const domain::EventRepository> events,
                           std::shared_ptr<const domain::EventGroupRepository> groups,
                           std::shared_ptr<domain::ReadConnections> reads,
                           support::async::Locked<ClientStateService> client_state,
                           std::shared_ptr<const domain::VariableRepository> variables)
    : writes_(std::move(writes)),
      action_service_(std::move(action_service)),
      usage_(std::move(usage)),
      events_(std::move(events)),
      groups_(std::move(groups)),
      reads_(std::move(reads)),
      client_state_(std::move(client_state)),
      variables_(std::move(variables)) {}

// Trimming serves the test only and the result is thrown away: "  " is refused, but " Start "
// passes and keeps its spaces.
Result<void> EventService::check_event_name(std::string_view name) {
  if (!support::text::trim(name).empty()) return {};
  return std::unexpected(DomainError::invalid_item_state("Event name is required"));
}

Result<std::vector<EventDto>> EventService::get_events() {
  return map_each(writes_->get_events(), &EventDto::from_event);
}

boost::asio::awaitable<Result<EventDto>> EventService::create_event(
    std::string name, std::optional<std::int32_t> event_group_id, std::optional<std::int32_t> queue_id,
    std::vector<action_service::records::SetActionDto> actions) {
  KORVEL_CO_CHECK(check_event_name(name));
  std::vector<domain::EditedAction> edited = to_new_edited_actions(std::move(actions));
  // The literals are collected while the edited list is still whole, since the next statement
  // moves it into the write. The check itself goes along as an argument of that write.
  const domain::SaveCheck values = set_variable_check(variables_, collect_set_variable_literals(edited));
  KORVEL_CO_TRY(event, writes_->create_event(std::move(name), event_group_id, queue_id, std::move(edited), values));
  usage_->record(UsageEvent{UsageEventKind::EventCreated});
  co_return EventDto::from_event(std::move(*event));
}

Result<EventActionsDto> EventService::get_event_actions(std::int32_t id) {
  return map_result(writes_->get_event_actions(id), &EventActionsDto::from_event);
}

Result<EventDto> EventService::set_event_enabled(std::int32_t id, bool enabled) {
  return map_result(writes_->set_event_enabled(id, enabled), &EventDto::from_event);
}

Result<EventDto> EventService::set_event(SetEventDto event) {
  // The name is checked before the write port is called, and then passed on untrimmed.
  if (auto checked = check_event_name(event.name); !checked) return std::unexpected(std::move(checked.error()));
  return map_result(writes_->set_event(event.id, std::move(event.name), event.event_group_id, event.queue_id),
                    &EventDto::from_event);
}

boost::asio::awaitable<Result<EventActionsDto>> EventService::set_event_actions(SetEventActionsDto event) {
  // The id is dereferenced for the write below, so a record without one has to be turned away
  // first.
  if (!event.id) co_return std::unexpected(DomainError::invalid_item_state("Event id is required"));
  // Must run before the next line, which moves the actions out of the record and leaves nothing to
  // tell new ones from old.
  const auto added_actions = collect_added_action_types(event.actions);
  std::vector<domain::EditedAction> edited = to_edited_actions(std::move(event.actions));
  const domain::SaveCheck values = set_variable_check(variables_, collect_set_variable_literals(edited));
  // Has to come before the loop below, which moves the group and type strings away; afterwards the
  // names could no longer be built.
  const auto added_sources = collect_added_event_sources(event.subscriptions);
  std::vector<domain::EventSourceInput> sources;
  sources.reserve(event.subscriptions.size());
  for (auto& subscription : event.subscriptions) {
    // The id stays optional on its way to the port, so the write can still tell a new source from
    // an existing one.
    sources.push_back(domain::EventSourceInput{subscription.id, std::move(subscription.group),
                                               std::move(subscription.type), std::move(subscription.settings)});
  }
  KORVEL_CO_TRY(saved, writes_->set_event_actions(*event.id, std::move(event.settings), std::move(sources),
                                                  std::move(edited), values));
  // One usage event goes out for each added entry, actions before sources. Two new subscriptions
  // to "clock.tick" therefore record it twice.
  for (const auto& kind : added_actions) usage_->record(UsageEvent{UsageEventKind::ActionAdded, kind});
  for (const auto& kind : added_sources) usage_->record(UsageEvent{UsageEventKind::EventSourceAdded, kind});
  co_return EventActionsDto::from_event(std::move(*saved));
}

Result<EventDto> EventService::duplicate_event(std::int32_t id) {
  return map_result(writes_->duplicate_event(id), &EventDto::from_event);
}

Result<void> EventService::delete_event(std::int32_t id) { return writes_->delete_event(id); }

boost::asio::awaitable<Result<void>> EventService::test_event(std::int32_t id,
                                                             std::shared_ptr<action_service::Navigator> navigator) {
  // The writer is free again before the action service is waited for.
  auto list = writes_->test_event(id);
  // An event whose action list cannot be fetched ends here, before the action service is asked for
  // anything.
  if (!list) co_return std::unexpected(std::move(list.error()));
  co_return co_await start_test_run(action_service_, *list, std::move(navigator));
}

namespace {

// The settings of the event's first subscription to exactly this plugin and type.
std::optional<std::string> filter_of(const domain::Event& event, const std::string& plugin_id,
                                     const std::string& event_type) {
  // The first match wins if an event has several sources with the same group and type. An empty
  // result can mean either that no source matched or that the matching one has no settings.
  for (const domain::EventSource& source : event.sources) {
    if (source.group == plugin_id && source.type == event_type) return source.settings;
  }
  return std::nullopt;
}

}  // namespace

// Reads the events and then the flags of the groups they name. The arguments are references, so
// the caller must keep both strings alive until the result is in; fire_plugin_event does so by
// holding them in its own frame.
boost::asio::awaitable<Result<EventService::Subscribed>> EventService::read_subscribed(const std::string& plugin_id,
                                                                                       const std::string& event_type) {
  // Both reads on one connection. The read owns what it reads with: it may outlive this frame.
  auto work = [events_rows = events_, groups = groups_, plugin_id, event_type](domain::DbConnection& db)
      -> Result<Subscribed> {
    Subscribed out;
    auto events = events_rows->list_by_source(db, plugin_id, event_type);
    if (!events) return std::unexpected(std::move(events.error()));
    out.events = std::move(*events);
    for (const domain::Event& event : out.events) {
      // Events without a group need no lookup, and a group already recorded is not read again. For
      // events in groups 3, 3 and 5 there are two lookups if both groups exist.
      if (!event.event_group_id || out.groups.contains(*event.event_group_id)) continue;
      auto group = groups->find(db, *event.event_group_id);
      if (!group) return std::unexpected(std::move(group.error()));
      // A group that is not found is no error and simply gets no entry, which the firing loop
      // treats differently from a disabled group.
      if (*group) out.groups.emplace((*group)->id, (*group)->enabled);
    }
    return out;
  };
  co_return co_await domain::read_with<Subscribed>(*reads_, std::move(work));
}

boost::asio::awaitable<Result<void>> EventService::fire_plugin_event(std::string plugin_id, std::string event_type,
                                                                    domain::JsonValue payload) {
  // One navigator is shared by all the runs of this firing.
  auto navigator = std::make_shared<client_navigation::DesktopNavigator>(client_state_);
  Result<Subscribed> subscribed = co_await read_subscribed(plugin_id, event_type);
  if (!subscribed) co_return std::unexpected(std::move(subscribed.error()));
  // With no subscribers there is nothing to start, so the action service's lock is not waited for.
  if (subscribed->events.empty()) co_return Result<void>{};

  {
    // The lock is held across the whole loop, so the runs are started in list order without
    // another holder of the lock coming in between. The enclosing block ends its hold before the
    // post below; widening it would keep the action service locked while other tasks are let
    // through.
    auto actions = co_await action_service_.lock();
    for (const domain::Event& event : subscribed->events) {
      if (!event.enabled) {
        KLOG(debug, event_service_log_target, "Skipping disabled event", {{"event_id", event.id}});
        continue;
      }
      if (event.event_group_id) {
        const auto group = subscribed->groups.find(*event.event_group_id);
        // Only a group that was found and is off blocks its event. With flags {3: false}, an event
        // in group 3 is skipped, while an event in group 5, which has no entry, still starts.
        if (group != subscribed->groups.end() && !group->second) {
          KLOG(debug, event_service_log_target, "Skipping event in disabled group",
               {{"event_id", event.id}, {"group_id", *event.event_group_id}});
          continue;
        }
      }
      // The payload, names and navigator are passed without being moved, because later events in
      // the loop need them too. The filter is looked up per event, since each subscription has its
      // own settings.
      Result<void> started = co_await actions->start_event_run(event, filter_of(event, plugin_id, event_type),
                                                               plugin_id, event_type, payload, navigator);
      // A failed start is logged and not returned, so the firing as a whole still succeeds.
      if (!started) {
        KLOG(warn, event_service_log_target, "Event run failed, continuing with remaining events",
             {{"event_id", event.id}, {"error", started.error().to_string()}});
      }
    }
  }
  // Let the runs just started, and other ready tasks, go first; the caller still holds this service.
  const auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
  co_return Result<void>{};
}

}  // namespace korvel::application::services
