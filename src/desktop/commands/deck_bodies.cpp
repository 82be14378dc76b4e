// The deck editing commands' bodies. Each reads its arguments (already read in table order), takes
// the one service it runs under that service's mutex, runs the operation with its announcements,
// lets the mutex go and answers the envelope. The test runs build the navigator before any lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app_services/app_services.hpp"
#include "application/services/action_edits.hpp"
#include "desktop/commands/argument_records.hpp"
#include "desktop/commands/dispatch.hpp"
#include "desktop/commands/envelope.hpp"
#include "desktop/commands/result_records.hpp"
#include "desktop/commands/system.hpp"

namespace korvel::desktop::commands {

// An item as the editor reads it back, with every state, trigger and bound event.
struct StateDto {
  std::int32_t id = 0;
  std::string uuid;
  std::optional<std::string> name;
  // Null for a part the state does not have.
  std::optional<domain::TitleState> title;
  std::optional<domain::IconState> icon;
  std::optional<domain::ColorState> color;
};

// item_dto fills this by position, so the order of the members is part of its contract: a member
// added in the middle shifts the values after it.
struct ItemEventDto {
  std::int32_t id = 0;
  std::string name;
  // Null for an event that belongs to no group.
  std::optional<std::int32_t> event_group_id;
  bool enabled = true;
  // Carried as text; nothing here looks inside it.
  std::optional<std::string> settings;
  std::vector<application::action_service::records::ActionDto> actions;
  std::vector<application::services::EventSubscriptionDto> subscriptions;
};

// Also filled by position in item_dto. The first four members share one type, so swapping row and
// col here would still compile and would transpose the item's place.
struct ItemDto {
  std::int32_t id = 0;
  std::int32_t board_id = 0;
  std::int32_t row = 0;
  std::int32_t col = 0;
  std::vector<StateDto> states;
  std::vector<application::action_service::records::TriggerDto> triggers;
  std::vector<ItemEventDto> events;
};

}  // namespace korvel::desktop::commands

namespace korvel::support::json {

// The specialisations stand between the records and the command bodies because a template
// specialisation must be declared before its first use, and get_item_by_position answers with an
// ItemDto. The namespace is closed and reopened for the same reason: they belong to the json
// namespace.
template <>
struct RecordTraits<dc::StateDto> {
  using R = dc::StateDto;
  static constexpr std::string_view name = "StateDto";
  static constexpr auto fields() {
    // The keys are the names in the JSON, paired with the members by hand. A member added to the
    // struct does not reach the JSON until it is listed here.
    return std::make_tuple(field("id", &R::id), field("uuid", &R::uuid), field("name", &R::name),
                           field("title", &R::title), field("icon", &R::icon), field("color", &R::color));
  }
};
template <>
struct RecordTraits<dc::ItemEventDto> {
  using R = dc::ItemEventDto;
  static constexpr std::string_view name = "ItemEventDto";
  static constexpr auto fields() {
    // Multi-word keys are in camel case while the members keep their underscores, as with
    // eventGroupId for event_group_id. Renaming a member is harmless, renaming a key changes what
    // the front-end reads.
    return std::make_tuple(field("id", &R::id), field("name", &R::name), field("eventGroupId", &R::event_group_id),
                           field("enabled", &R::enabled), field("settings", &R::settings),
                           field("actions", &R::actions), field("subscriptions", &R::subscriptions));
  }
};
template <>
struct RecordTraits<dc::ItemDto> {
  using R = dc::ItemDto;
  static constexpr std::string_view name = "ItemDto";
  static constexpr auto fields() {
    // The states, triggers and events are lists of records, so each element is written through the
    // traits of its own type.
    return std::make_tuple(field("id", &R::id), field("boardId", &R::board_id), field("row", &R::row),
                           field("col", &R::col), field("states", &R::states), field("triggers", &R::triggers),
                           field("events", &R::events));
  }
};

}  // namespace korvel::support::json

namespace korvel::desktop::commands {

namespace {

using app_services::AppServices;
using boost::asio::awaitable;
using CallPtr = std::shared_ptr<const Call>;
namespace records = application::action_service::records;
namespace svc = application::services;

// The cast keeps ids from 0 up unchanged, but -1 would come out as 4294967295, so the id must
// already be known not to be negative.
std::uint32_t as_id(std::int32_t id) { return static_cast<std::uint32_t>(id); }

// Turns the value of a successful result into another type and leaves a failure as it was. The map
// function runs only on success and takes the value by move, and its return type decides the type
// of the new result.
template <class T, class F>
domain::Result<std::invoke_result_t<F, T>> mapped(domain::Result<T> result, F map) {
  if (!result) return std::unexpected(std::move(result.error()));
  return map(std::move(*result));
}

// ---- records in, records out

domain::ItemInput item_input(SetItemDto item) {
  // The item came in by value, so the moves below empty this copy and not the arguments of the
  // call, which are const and shared.
  domain::ItemInput input;
  input.id = item.id;
  input.board_id = item.board_id;
  input.row = item.row;
  input.col = item.col;
  for (auto& state : item.states) {
    // The title, icon and color start out empty and are set below only for the parts that were
    // sent, so an absent part stays absent instead of becoming a blank one.
    domain::StateInput s{state.id, std::move(state.uuid), std::move(state.name), std::nullopt, std::nullopt,
                         std::nullopt};
    if (state.title) {
      // The values are given by position in the order of TitleState's members; the texts are
      // moved, the alignment and size copied.
      s.title = domain::TitleState{std::move(state.title->value), state.title->align, std::move(state.title->font),
                                   std::move(state.title->color), state.title->size};
    }
    if (state.icon) {
      // By position again. The path and color are moved out, while the id, version, scale and mode
      // are plain copies.
      s.icon = domain::IconState{state.icon->id,    std::move(state.icon->path), state.icon->version,
                                 std::move(state.icon->color), state.icon->scale, state.icon->mode};
    }
    if (state.color) s.color = domain::ColorState{std::move(state.color->value)};
    input.states.push_back(std::move(s));
  }
  for (auto& trigger : item.triggers) {
    // The actions go through the same conversion for triggers and for bound events, so both reach
    // the service in one edited form.
    input.triggers.push_back(domain::TriggerInput{trigger.id, std::move(trigger.type),
                                                  svc::to_edited_actions(std::move(trigger.actions))});
  }
  for (auto& event : item.events) {
    // Subscriptions start empty and are added below. The event's group and its enabled flag are
    // not among the values handed over here, although item_dto does report both when an item is
    // read back.
    domain::ItemEventInput e{event.id, std::move(event.name), std::move(event.settings), {},
                             svc::to_edited_actions(std::move(event.actions))};
    // Order is kept: subscriptions, like the states, triggers and events around them, are appended
    // in the order they were sent.
    for (auto& subscription : event.subscriptions) {
      e.subscriptions.push_back(domain::EventSourceInput{subscription.id, std::move(subscription.group),
                                                         std::move(subscription.type),
                                                         std::move(subscription.settings)});
    }
    input.events.push_back(std::move(e));
  }
  // A list sent empty gives an empty list in the input; nothing is filled in on its behalf.
  return input;
}

// The reverse of item_input, for reading. The item is taken by value and emptied part by part as
// its texts and lists move into the record, so the caller must not use it after moving it in.
ItemDto item_dto(domain::Item item) {
  ItemDto dto{item.id, item.board_id, item.row, item.col, {}, {}, {}};
  for (auto& state : item.states) {
    // A missing title, icon or color moves over as an empty optional, which is how the record
    // tells that the state lacks that part.
    dto.states.push_back(StateDto{state.id, std::move(state.uuid), std::move(state.name), std::move(state.title),
                                  std::move(state.icon), std::move(state.color)});
  }
  // Triggers bring their actions along inside from_trigger, whereas an event's actions are
  // converted one by one below.
  for (auto& trigger : item.triggers) dto.triggers.push_back(records::TriggerDto::from_trigger(std::move(trigger)));
  for (auto& event : item.events) {
    // The two empty lists are the actions and the subscriptions, in that order, filled by the
    // loops that follow.
    ItemEventDto e{event.id, std::move(event.name), event.event_group_id, event.enabled, std::move(event.settings),
                   {}, {}};
    for (auto& action : event.actions) e.actions.push_back(records::ActionDto::from_action(std::move(action)));
    // The domain's name for these is sources and the record's is subscriptions. Each source is
    // passed without a move, so it is left whole.
    for (auto& source : event.sources) e.subscriptions.push_back(svc::EventSubscriptionDto::from_source(source));
    dto.events.push_back(std::move(e));
  }
  return dto;
}

domain::ScalarValue scalar_of(VariableValueDto value) {
  // The visitor is called with the alternative the value holds, so the ScalarValue is built from
  // that exact type and not from a common one. Moving the variant in lets a text be moved through
  // rather than copied.
  return std::visit([](auto v) { return domain::ScalarValue(std::move(v)); }, std::move(value));
}

// The variable service is guarded by a mutex of its own beside it.
template <class F>
awaitable<Answer> under_variable_lock(CallPtr call, F run) {
  // Declared before the lock, so it is destroyed after it: the services outlive the hold on their
  // mutex.
  auto services = services_of(*call);
  // Awaited, so a busy mutex suspends this command and does not block the thread. The hold lasts
  // to the end of the coroutine, covering the run as well as the building of the answer.
  auto hold = co_await services->variable_service.mutex->lock();
  // The run gets the call by reference. That works because the coroutine's own copy of the shared
  // pointer keeps the call alive while the operation is suspended.
  auto result = co_await run(*services->variable_service.service, *call);
  co_return respond(std::move(result));
}

// The index counts from 0 in the order of the command's row. The argument has to be stored as a
// signed 32-bit number, so an unsigned or optional one needs arg with its own type.
std::int32_t i32(const Call& call, std::size_t index) { return call.arg<std::int32_t>(index); }

// ---- boards and pages

awaitable<Answer> get_boards(CallPtr call) {
  // The id is the profile whose boards are listed, turned unsigned because the reading side of the
  // service takes it that way; the editing commands below pass it signed.
  return under_lock(call, &AppServices::board_service,
                    [](svc::BoardService& s, const Call& c) { return s.get_boards(as_id(i32(c, 0))); });
}

awaitable<Answer> get_board_state(CallPtr call) {
  return under_lock(call, &AppServices::board_service,
                    [](svc::BoardService& s, const Call& c) { return s.get_board_state(as_id(i32(c, 0))); });
}

// The command answers the new board's id alone.
awaitable<Answer> create_board(CallPtr call) {
  // A reference into the call, which stays alive across the awaits below because the coroutine
  // holds the pointer by value.
  const auto& sent = call->arg<CreateBoardDto>(0);
  // The service has a record of the same name in its own namespace. The values are copied into it
  // by position, as the call's arguments are const.
  svc::CreateBoardDto board{sent.profile_id, sent.name, sent.pinned, sent.auto_return};
  auto services = services_of(*call);
  // Locked by hand instead of through under_lock, because the result still has to be reshaped
  // before it is answered.
  auto boards = co_await services->board_service.lock();
  auto created = co_await boards->create_board(std::move(board));
  // Only a created board is mapped to its id; an error passes through mapped and is answered
  // unchanged.
  co_return respond(mapped(std::move(created), [](domain::Board b) { return b.id; }));
}

awaitable<Answer> update_board(CallPtr call) {
  return under_lock(call, &AppServices::board_service, [](svc::BoardService& s, const Call& c) {
    const auto& sent = c.arg<UpdateBoardDto>(0);
    // Only the id, the name and the auto-return setting are carried over, so this command cannot
    // pin a board or move it to another profile.
    return s.update_board(svc::UpdateBoardDto{sent.board_id, sent.name, sent.auto_return});
  });
}

awaitable<Answer> pin_board(CallPtr call) {
  return under_lock(call, &AppServices::board_service,
                    [](svc::BoardService& s, const Call& c) { return s.pin_board(i32(c, 0)); });
}

awaitable<Answer> unpin_board(CallPtr call) {
  return under_lock(call, &AppServices::board_service,
                    [](svc::BoardService& s, const Call& c) { return s.unpin_board(i32(c, 0)); });
}

awaitable<Answer> move_page(CallPtr call) {
  return under_lock(call, &AppServices::board_service, [](svc::BoardService& s, const Call& c) {
    // The second argument is read as unsigned, unlike the first. It must be asked for in the type
    // the table's reader stored, so i32 would not do here.
    return s.move_page(i32(c, 0), c.arg<std::uint32_t>(1));
  });
}

awaitable<Answer> delete_board(CallPtr call) {
  return under_lock(call, &AppServices::board_service,
                    [](svc::BoardService& s, const Call& c) { return s.delete_board(i32(c, 0)); });
}

// ---- items

awaitable<Answer> set_item(CallPtr call) {
  return under_lock(call, &AppServices::item_service, [](svc::ItemService& s, const Call& c) {
    // item_input takes its record by value, so the sent item is copied out of the const call first
    // and can then be moved apart.
    return s.set_item(item_input(c.arg<SetItemDto>(0)));
  });
}

awaitable<Answer> copy_item(CallPtr call) {
  return under_lock(call, &AppServices::item_service, [](svc::ItemService& s, const Call& c) {
    // Three plain numbers of the same type: the compiler cannot notice a swapped pair, so the
    // order must follow both the table row and the service's parameters.
    return s.copy_item(i32(c, 0), i32(c, 1), i32(c, 2));
  });
}

awaitable<Answer> swap_items(CallPtr call) {
  return under_lock(call, &AppServices::item_service, [](svc::ItemService& s, const Call& c) {
    // Argument 0 comes first on its own, then 1 and 2 make the first cell and 3 and 4 the second.
    // Sent as 5, 0, 1, 2, 3, the cells are {0, 1} and {2, 3}.
    return s.swap_items(i32(c, 0), domain::Cell{i32(c, 1), i32(c, 2)}, domain::Cell{i32(c, 3), i32(c, 4)});
  });
}

awaitable<Answer> get_item_by_position(CallPtr call) {
  auto services = services_of(*call);
  auto items = co_await services->item_service.lock();
  // The service answers in domain types, so this body locks the service itself and converts the
  // item before answering.
  auto found = co_await items->get_item_by_position(i32(*call, 0), i32(*call, 1), i32(*call, 2));
  co_return respond(mapped(std::move(found), [](std::optional<domain::Item> item) {
    // An empty position is a success with no item, not an error. The conversion runs only when
    // there is an item, since the optional may not be opened otherwise.
    return item ? std::optional(item_dto(std::move(*item))) : std::nullopt;
  }));
}

awaitable<Answer> delete_item_by_position(CallPtr call) {
  return under_lock(call, &AppServices::item_service, [](svc::ItemService& s, const Call& c) {
    return s.delete_item_by_position(i32(c, 0), i32(c, 1), i32(c, 2));
  });
}

// ---- profiles: reading, layout and style

awaitable<Answer> get_profiles(CallPtr call) {
  return under_lock(call, &AppServices::profile_service,
                    [](svc::ProfileService& s, const Call&) { return s.get_profiles(); });
}

awaitable<Answer> get_profile(CallPtr call) {
  return under_lock(call, &AppServices::profile_service,
                    [](svc::ProfileService& s, const Call& c) { return s.get_profile(as_id(i32(c, 0))); });
}

awaitable<Answer> get_profile_layout(CallPtr call) {
  return under_lock(call, &AppServices::profile_service,
                    [](svc::ProfileService& s, const Call& c) { return s.get_layout(as_id(i32(c, 0))); });
}

awaitable<Answer> get_profile_style(CallPtr call) {
  return under_lock(call, &AppServices::profile_service,
                    [](svc::ProfileService& s, const Call& c) { return s.get_style(as_id(i32(c, 0))); });
}

awaitable<Answer> set_profile_layout(CallPtr call) {
  return under_lock(call, &AppServices::profile_service, [](svc::ProfileService& s, const Call& c) {
    const auto& sent = c.arg<GetLayoutDto>(0);
    // The record sent for writing is the one named for reading a layout. Rows come before cols,
    // and both are given by position.
    return s.set_layout(domain::Layout{sent.profile_id, sent.rows, sent.cols});
  });
}

awaitable<Answer> set_profile_style(CallPtr call) {
  return under_lock(call, &AppServices::profile_service, [](svc::ProfileService& s, const Call& c) {
    const auto& sent = c.arg<GetStyleDto>(0);
    // Nine values by position, several of them alike in type, so a change in the order of Style's
    // members has to be followed here by hand.
    return s.set_style(domain::Style{sent.profile_id, sent.spacing, sent.item_border, sent.item_border_color,
                                     sent.item_border_radius, sent.item_background_color,
                                     sent.item_background_image, sent.background_image, sent.background_color});
  });
}

// ---- events

awaitable<Answer> get_events(CallPtr call) {
  return under_lock(call, &AppServices::event_service,
                    [](svc::EventService& s, const Call&) { return s.get_events(); });
}

awaitable<Answer> get_event_actions(CallPtr call) {
  return under_lock(call, &AppServices::event_service,
                    [](svc::EventService& s, const Call& c) { return s.get_event_actions(i32(c, 0)); });
}

awaitable<Answer> create_event(CallPtr call) {
  return under_lock(call, &AppServices::event_service, [](svc::EventService& s, const Call& c) {
    // Arguments 1 and 2 may be missing from the request; they then arrive as empty optionals and
    // are passed on as such. The actions are copied from the call.
    return s.create_event(c.arg<std::string>(0), c.arg<std::optional<std::int32_t>>(1),
                          c.arg<std::optional<std::int32_t>>(2), c.arg<std::vector<SetActionDto>>(3));
  });
}

awaitable<Answer> set_event(CallPtr call) {
  return under_lock(call, &AppServices::event_service,
                    [](svc::EventService& s, const Call& c) { return s.set_event(c.arg<SetEventDto>(0)); });
}

awaitable<Answer> set_event_enabled(CallPtr call) {
  return under_lock(call, &AppServices::event_service, [](svc::EventService& s, const Call& c) {
    return s.set_event_enabled(i32(c, 0), c.arg<bool>(1));
  });
}

awaitable<Answer> set_event_actions(CallPtr call) {
  return under_lock(call, &AppServices::event_service, [](svc::EventService& s, const Call& c) {
    return s.set_event_actions(c.arg<SetEventActionsDto>(0));
  });
}

awaitable<Answer> delete_event(CallPtr call) {
  return under_lock(call, &AppServices::event_service,
                    [](svc::EventService& s, const Call& c) { return s.delete_event(i32(c, 0)); });
}

awaitable<Answer> duplicate_event(CallPtr call) {
  return under_lock(call, &AppServices::event_service,
                    [](svc::EventService& s, const Call& c) { return s.duplicate_event(i32(c, 0)); });
}

// The navigator is built before the event service is locked; the run locks the action service.
awaitable<Answer> test_event(CallPtr call) {
  // Runs as soon as the body is called, before any awaiting, so an exception from here comes out
  // of the call itself; run_task has that call inside its try block as well.
  auto navigator = services_of(*call)->navigator();
  // The navigator is captured by value, because this function has returned by the time the lambda
  // runs and its local would be gone.
  return under_lock(call, &AppServices::event_service,
                    [navigator](svc::EventService& s, const Call& c) { return s.test_event(i32(c, 0), navigator); });
}

// ---- event groups

awaitable<Answer> get_event_groups(CallPtr call) {
  return under_lock(call, &AppServices::event_group_service,
                    [](svc::EventGroupService& s, const Call&) { return s.get_event_groups(); });
}

awaitable<Answer> create_event_group(CallPtr call) {
  return under_lock(call, &AppServices::event_group_service, [](svc::EventGroupService& s, const Call& c) {
    // The name is passed on exactly as sent; whether it is acceptable is for the service to say
    // through its result.
    return s.create_event_group(c.arg<std::string>(0));
  });
}

awaitable<Answer> rename_event_group(CallPtr call) {
  return under_lock(call, &AppServices::event_group_service, [](svc::EventGroupService& s, const Call& c) {
    return s.rename_event_group(i32(c, 0), c.arg<std::string>(1));
  });
}

awaitable<Answer> set_event_group_enabled(CallPtr call) {
  return under_lock(call, &AppServices::event_group_service, [](svc::EventGroupService& s, const Call& c) {
    // The group's id comes first and the new flag second. The flag states the wanted value, so
    // this sets it and does not toggle it.
    return s.set_event_group_enabled(i32(c, 0), c.arg<bool>(1));
  });
}

awaitable<Answer> delete_event_group(CallPtr call) {
  return under_lock(call, &AppServices::event_group_service,
                    [](svc::EventGroupService& s, const Call& c) { return s.delete_event_group(i32(c, 0)); });
}

// ---- queues

awaitable<Answer> get_queues(CallPtr call) {
  return under_lock(call, &AppServices::queue_service,
                    [](svc::QueueService& s, const Call&) { return s.get_queues(); });
}

awaitable<Answer> create_queue(CallPtr call) {
  return under_lock(call, &AppServices::queue_service,
                    [](svc::QueueService& s, const Call& c) { return s.create_queue(c.arg<std::string>(0)); });
}

awaitable<Answer> rename_queue(CallPtr call) {
  return under_lock(call, &AppServices::queue_service, [](svc::QueueService& s, const Call& c) {
    return s.rename_queue(i32(c, 0), c.arg<std::string>(1));
  });
}

awaitable<Answer> delete_queue(CallPtr call) {
  return under_lock(call, &AppServices::queue_service,
                    [](svc::QueueService& s, const Call& c) { return s.delete_queue(i32(c, 0)); });
}

// ---- routines

awaitable<Answer> get_routines(CallPtr call) {
  return under_lock(call, &AppServices::routine_service,
                    [](svc::RoutineService& s, const Call&) { return s.get_routines(); });
}

awaitable<Answer> get_routine_actions(CallPtr call) {
  return under_lock(call, &AppServices::routine_service,
                    [](svc::RoutineService& s, const Call& c) { return s.get_routine_actions(i32(c, 0)); });
}

awaitable<Answer> create_routine(CallPtr call) {
  return under_lock(call, &AppServices::routine_service, [](svc::RoutineService& s, const Call& c) {
    // A routine is created together with its actions in one call, under one hold of the routine
    // service's mutex.
    return s.create_routine(c.arg<std::string>(0), c.arg<std::vector<SetActionDto>>(1));
  });
}

awaitable<Answer> rename_routine(CallPtr call) {
  return under_lock(call, &AppServices::routine_service, [](svc::RoutineService& s, const Call& c) {
    return s.rename_routine(i32(c, 0), c.arg<std::string>(1));
  });
}

awaitable<Answer> duplicate_routine(CallPtr call) {
  return under_lock(call, &AppServices::routine_service,
                    [](svc::RoutineService& s, const Call& c) { return s.duplicate_routine(i32(c, 0)); });
}

awaitable<Answer> delete_routine(CallPtr call) {
  return under_lock(call, &AppServices::routine_service,
                    [](svc::RoutineService& s, const Call& c) { return s.delete_routine(i32(c, 0)); });
}

awaitable<Answer> set_routine_actions(CallPtr call) {
  return under_lock(call, &AppServices::routine_service, [](svc::RoutineService& s, const Call& c) {
    // The id of the routine travels inside the record, so this command has a single argument where
    // the renaming one has two.
    return s.set_routine_actions(c.arg<SetRoutineActionsDto>(0));
  });
}

awaitable<Answer> test_routine(CallPtr call) {
  // As in test_event, the navigator comes first and the lock on the service after it.
  auto navigator = services_of(*call)->navigator();
  return under_lock(call, &AppServices::routine_service, [navigator](svc::RoutineService& s, const Call& c) {
    return s.test_routine(i32(c, 0), navigator);
  });
}

// ---- variables

awaitable<Answer> get_variables(CallPtr call) {
  // Variables go through under_variable_lock because their service is reached through a separate
  // mutex and pointer, not through a guarded member that under_lock could be pointed at.
  return under_variable_lock(call, [](svc::VariableService& s, const Call&) { return s.get_variables(); });
}

awaitable<Answer> create_variable(CallPtr call) {
  return under_variable_lock(call, [](svc::VariableService& s, const Call& c) {
    const auto& sent = c.arg<CreateVariableDto>(0);
    // No value is sent for a new variable, only its name, type and whether it is persistent.
    return s.create_variable(sent.name, sent.type, sent.persistent);
  });
}

awaitable<Answer> update_variable(CallPtr call) {
  return under_variable_lock(call, [](svc::VariableService& s, const Call& c) {
    const auto& sent = c.arg<UpdateVariableDto>(0);
    // A variable is addressed by its uuid, not by a number. The value is copied out of the const
    // record into scalar_of, which may then take it apart.
    return s.update_variable(sent.uuid, sent.name, sent.persistent, scalar_of(sent.value));
  });
}

awaitable<Answer> delete_variable(CallPtr call) {
  return under_variable_lock(
      call, [](svc::VariableService& s, const Call& c) { return s.delete_variable(c.arg<std::string>(0)); });
}

}  // namespace

void add_deck_bodies(Bodies& bodies) {
  // Each row pairs a command's name with the function that runs it. The name must match the
  // command table letter for letter, and a new body is unreachable until it has a row here.
  const std::pair<std::string_view, TaskBody> rows[] = {
      {"get_boards", get_boards},
      {"get_board_state", get_board_state},
      {"create_board", create_board},
      {"update_board", update_board},
      {"pin_board", pin_board},
      {"unpin_board", unpin_board},
      {"move_page", move_page},
      {"delete_board", delete_board},
      {"set_item", set_item},
      {"copy_item", copy_item},
      {"swap_items", swap_items},
      {"get_item_by_position", get_item_by_position},
      {"delete_item_by_position", delete_item_by_position},
      {"get_profiles", get_profiles},
      {"get_profile", get_profile},
      {"get_profile_layout", get_profile_layout},
      {"get_profile_style", get_profile_style},
      {"set_profile_layout", set_profile_layout},
      {"set_profile_style", set_profile_style},
      {"get_events", get_events},
      {"get_event_actions", get_event_actions},
      {"create_event", create_event},
      {"set_event", set_event},
      {"set_event_enabled", set_event_enabled},
      {"set_event_actions", set_event_actions},
      {"delete_event", delete_event},
      {"duplicate_event", duplicate_event},
      {"test_event", test_event},
      {"get_event_groups", get_event_groups},
      {"create_event_group", create_event_group},
      {"rename_event_group", rename_event_group},
      {"set_event_group_enabled", set_event_group_enabled},
      {"delete_event_group", delete_event_group},
      {"get_queues", get_queues},
      {"create_queue", create_queue},
      {"rename_queue", rename_queue},
      {"delete_queue", delete_queue},
      {"get_routines", get_routines},
      {"get_routine_actions", get_routine_actions},
      {"create_routine", create_routine},
      {"rename_routine", rename_routine},
      {"duplicate_routine", duplicate_routine},
      {"delete_routine", delete_routine},
      {"set_routine_actions", set_routine_actions},
      {"test_routine", test_routine},
      {"get_variables", get_variables},
      {"create_variable", create_variable},
      {"update_variable", update_variable},
      {"delete_variable", delete_variable},
  };
  // The result of task() is not looked at: a refused row is skipped and the rest are still
  // registered.
  for (const auto& [name, body] : rows) bodies.task(name, body);
}

}  // namespace korvel::desktop::commands
