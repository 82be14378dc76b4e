// The item commands: an item's states, triggers and events written or read back whole, items
// copied, swapped and deleted by their cells, and an item's actions run from the editor. Each takes
// the service it runs under that service's mutex; the navigator a run needs is built before.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app_services/app_services.hpp"
#include "application/services/action_edits.hpp"
#include "desktop/frontend/commands/argument_records.hpp"
#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/dispatch.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"

namespace korvel::desktop::frontend::commands {

// An item as the editor reads it back, with every state, trigger and bound event.
struct StateDto {
  std::int32_t id = 0;
  std::string uuid;
  // Optional, so a state without a name is kept apart from one whose name is an empty string.
  std::optional<std::string> name;
  // Null for a part the state does not have.
  std::optional<domain::TitleState> title;
  std::optional<domain::IconState> icon;
  std::optional<domain::ColorState> color;
};

// One event bound to an item, with the actions it runs and the subscriptions that item_dto builds
// from the domain event's sources.
struct ItemEventDto {
  std::int32_t id = 0;
  std::string name;
  // Filled by item_dto when an item is read. item_input passes neither a group nor the enabled
  // flag on when an item is written.
  std::optional<std::int32_t> event_group_id;
  bool enabled = true;
  std::optional<std::string> settings;
  std::vector<application::action_service::records::ActionDto> actions;
  std::vector<application::services::EventSubscriptionDto> subscriptions;
};

// The cell is given by board_id, row and col together; row and col alone do not identify an item
// across boards.
struct ItemDto {
  std::int32_t id = 0;
  std::int32_t board_id = 0;
  std::int32_t row = 0;
  std::int32_t col = 0;
  std::vector<StateDto> states;
  std::vector<application::action_service::records::TriggerDto> triggers;
  std::vector<ItemEventDto> events;
};

}  // namespace korvel::desktop::frontend::commands

namespace korvel::support::json {

// A specialisation has to be declared in a namespace enclosing the primary template, and before
// the first use that would instantiate it. That is why the file leaves the commands namespace once
// the records are defined and returns to it for the handlers.
template <>
struct RecordTraits<dc::StateDto> {
  using R = dc::StateDto;
  static constexpr std::string_view name = "StateDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("uuid", &R::uuid), field("name", &R::name),
                           field("title", &R::title), field("icon", &R::icon), field("color", &R::color));
  }
};
// Written keys are camelCase where the members use underscores, so event_group_id goes out as
// eventGroupId. The mapping is by hand: a member added to the struct is not written until it is
// listed here.
template <>
struct RecordTraits<dc::ItemEventDto> {
  using R = dc::ItemEventDto;
  static constexpr std::string_view name = "ItemEventDto";
  static constexpr auto fields() {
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
    return std::make_tuple(field("id", &R::id), field("boardId", &R::board_id), field("row", &R::row),
                           field("col", &R::col), field("states", &R::states), field("triggers", &R::triggers),
                           field("events", &R::events));
  }
};

}  // namespace korvel::support::json

namespace korvel::desktop::frontend::commands {

namespace item_handlers {

using app_services::AppServices;
using boost::asio::awaitable;
namespace records = application::action_service::records;
namespace svc = application::services;

// The command has a single argument, named item, that holds the whole record; its members are not
// arguments of their own.
struct SetItemArguments {
  SetItemDto item;
  static constexpr auto arguments() { return std::make_tuple(argument("item", &SetItemArguments::item)); }
};

// Only id says which item is copied, while row and col name a cell. No board is passed, so the
// choice of board is left to the service.
struct CopyItemArguments {
  std::int32_t id = 0;
  std::int32_t row = 0;
  std::int32_t col = 0;
  static constexpr auto arguments() {
    return std::make_tuple(argument("id", &CopyItemArguments::id), argument("row", &CopyItemArguments::row),
                           argument("col", &CopyItemArguments::col));
  }
};

// There is one boardId for both cells, so a swap across two boards cannot be expressed.
struct SwapItemsArguments {
  std::int32_t board_id = 0;
  std::int32_t row1 = 0;
  std::int32_t col1 = 0;
  std::int32_t row2 = 0;
  std::int32_t col2 = 0;
  static constexpr auto arguments() {
    return std::make_tuple(argument("boardId", &SwapItemsArguments::board_id),
                           argument("row1", &SwapItemsArguments::row1), argument("col1", &SwapItemsArguments::col1),
                           argument("row2", &SwapItemsArguments::row2), argument("col2", &SwapItemsArguments::col2));
  }
};

// A cell of a board.
struct PositionArguments {
  std::int32_t board_id = 0;
  std::int32_t row = 0;
  std::int32_t col = 0;
  // Shared by get_item_by_position and delete_item_by_position, so a change to these argument
  // names changes both commands.
  static constexpr auto arguments() {
    return std::make_tuple(argument("boardId", &PositionArguments::board_id),
                           argument("row", &PositionArguments::row), argument("col", &PositionArguments::col));
  }
};

struct TriggerActionsArguments {
  std::string type;
  std::int32_t item_id = 0;
  static constexpr auto arguments() {
    return std::make_tuple(argument("type", &TriggerActionsArguments::type),
                           argument("itemId", &TriggerActionsArguments::item_id));
  }
};

// ---- records in, records out

domain::ItemInput item_input(SetItemDto item) {
  // item is this function's own copy, so its strings and lists can be moved out below. Nothing may
  // read a moved member of it afterwards.
  domain::ItemInput input;
  input.id = item.id;
  input.board_id = item.board_id;
  input.row = item.row;
  input.col = item.col;
  for (auto& state : item.states) {
    // The braces fill StateInput by position, so their order has to follow the order in which that
    // struct declares its members. Two swapped members of the same type would still compile.
    input.states.push_back(domain::StateInput{state.id, std::move(state.uuid), std::move(state.name),
                                              std::move(state.title), std::move(state.icon), std::move(state.color)});
  }
  // Actions under a trigger and under an event both pass through to_edited_actions, so the two are
  // converted alike.
  for (auto& trigger : item.triggers) {
    input.triggers.push_back(domain::TriggerInput{trigger.id, std::move(trigger.type),
                                                  svc::to_edited_actions(std::move(trigger.actions))});
  }
  for (auto& event : item.events) {
    // The empty braces in fourth place stand for the subscriptions, which the loop below fills in;
    // the actions come after them and are converted at once.
    domain::ItemEventInput e{event.id, std::move(event.name), std::move(event.settings), {},
                             svc::to_edited_actions(std::move(event.actions))};
    for (auto& subscription : event.subscriptions) {
      e.subscriptions.push_back(domain::EventSourceInput{subscription.id, std::move(subscription.group),
                                                         std::move(subscription.type),
                                                         std::move(subscription.settings)});
    }
    // Moved into the list only after its subscriptions are complete, since e is left moved-from by
    // this line.
    input.events.push_back(std::move(e));
  }
  return input;
}

// The reverse of item_input, for reading. It also takes its item by value and empties it, so a
// caller that still needs the item has to pass a copy.
ItemDto item_dto(domain::Item item) {
  // The three empty braces are states, triggers and events in that order. Each is filled by its
  // own loop below, which keeps the order of the domain item's list.
  ItemDto dto{item.id, item.board_id, item.row, item.col, {}, {}, {}};
  for (auto& state : item.states) {
    dto.states.push_back(StateDto{state.id, std::move(state.uuid), std::move(state.name), std::move(state.title),
                                  std::move(state.icon), std::move(state.color)});
  }
  for (auto& trigger : item.triggers) dto.triggers.push_back(records::TriggerDto::from_trigger(std::move(trigger)));
  for (auto& event : item.events) {
    // Here the group and the enabled flag are carried over. The two empty braces are actions and
    // subscriptions, filled by the next two loops before e is moved into the list.
    ItemEventDto e{event.id, std::move(event.name), event.event_group_id, event.enabled, std::move(event.settings),
                   {}, {}};
    for (auto& action : event.actions) e.actions.push_back(records::ActionDto::from_action(std::move(action)));
    // The domain calls these sources and the record calls them subscriptions. Unlike the actions,
    // a source is passed without a move.
    for (auto& source : event.sources) e.subscriptions.push_back(svc::EventSubscriptionDto::from_source(source));
    dto.events.push_back(std::move(e));
  }
  return dto;
}

// Not a coroutine: it has no co_await and hands back the awaitable from under_lock. Its parameters
// are gone once it returns, so whatever the locked work needs must be owned by the lambda. The
// other handlers that return under_lock follow the same rule.
awaitable<Answer> set_item(CallPtr call, SetItemArguments args) {
  // mutable lets the body move the captured item out. It follows that the lambda is good for one
  // run; a second would pass on a moved-from item.
  return under_lock(call, &AppServices::item_service, [item = std::move(args.item)](svc::ItemService& s) mutable {
    return s.set_item(item_input(std::move(item)));
  });
}

awaitable<Answer> copy_item(CallPtr call, CopyItemArguments args) {
  // args holds three integers, so capturing a copy is cheap and leaves no reference to this
  // function's parameter.
  return under_lock(call, &AppServices::item_service,
                    [args](svc::ItemService& s) { return s.copy_item(args.id, args.row, args.col); });
}

awaitable<Answer> swap_items(CallPtr call, SwapItemsArguments args) {
  // The four numbers are paired into cells, row before column: row1 0, col1 2, row2 1 and col2 0
  // become Cell{0, 2} and Cell{1, 0}.
  return under_lock(call, &AppServices::item_service, [args](svc::ItemService& s) {
    return s.swap_items(args.board_id, domain::Cell{args.row1, args.col1}, domain::Cell{args.row2, args.col2});
  });
}

// Written as a coroutine of its own and not through under_lock, because the domain item found has
// to be turned into an ItemDto before it is answered.
awaitable<Answer> get_item_by_position(CallPtr call, PositionArguments args) {
  auto services = services_of(*call);
  // The guard is a local, so the lock is held through the lookup and until the coroutine's locals
  // are destroyed. It is declared after services and is therefore released before services lets go
  // of its share.
  auto items = co_await services->item_service.lock();
  auto found = co_await items->get_item_by_position(args.board_id, args.row, args.col);
  co_return respond(mapped(std::move(found), [](std::optional<domain::Item> item) {
    // An empty cell is not an error: the empty optional stays empty and goes out as such. item_dto
    // is called only when there is an item to dereference.
    return item ? std::optional(item_dto(std::move(*item))) : std::nullopt;
  }));
}

awaitable<Answer> delete_item_by_position(CallPtr call, PositionArguments args) {
  return under_lock(call, &AppServices::item_service, [args](svc::ItemService& s) {
    return s.delete_item_by_position(args.board_id, args.row, args.col);
  });
}

awaitable<Answer> trigger_actions(CallPtr call, TriggerActionsArguments args) {
  // This runs as soon as the handler is called, before under_lock is reached, so the navigator is
  // built without holding the action service's mutex. The lambda captures its own copy for use
  // after this function has returned.
  auto navigator = services_of(*call)->navigator();
  // The lock taken is the action service's, whereas the editing commands above take the item
  // service's, so the two groups do not queue for the same mutex here.
  return under_lock(call, &AppServices::action_service,
                    [navigator, args = std::move(args)](application::action_service::ActionService& s) {
                      return s.trigger_item(args.type, args.item_id, navigator);
                    });
}

}  // namespace item_handlers

// The item commands as name and handler pairs. A handler that is not listed here does not become
// part of the returned table.
std::vector<CommandRow> item_commands() {
  using namespace item_handlers;
  return {
      CommandRow("set_item", handler<set_item>),
      CommandRow("copy_item", handler<copy_item>),
      CommandRow("swap_items", handler<swap_items>),
      CommandRow("get_item_by_position", handler<get_item_by_position>),
      CommandRow("delete_item_by_position", handler<delete_item_by_position>),
      CommandRow("trigger_actions", handler<trigger_actions>),
  };
}

}  // namespace korvel::desktop::frontend::commands
