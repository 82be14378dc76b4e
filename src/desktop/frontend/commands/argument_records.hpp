/*
 * Ties the JSON keys of the front-end's arguments to struct members at compile time, so that
 * generic readers fill the records and hardly any parsing is written by hand. The structs stand in
 * the commands' namespace; their descriptions specialise templates of support::json and so stand
 * in that one. Reading a record descends through the descriptions of the records nested in it, as
 * from an item to its states and on to their titles. A member added to a struct is not read until
 * its description lists it too, and its place in that list matters, because the array form has no
 * keys.
 */
#pragma once
// The records the front-end sends as command arguments: items and their parts, events, boards,
// client names, profile layout and style, routine actions and parameters, variables, package kinds
// and the settings. Each reads from the object form or the array form of its fields in declaration
// order (support/json/readers.hpp); shape and types only: no text is trimmed, no id looked up.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "application/action_service/records/action_records.hpp"
#include "application/records/deck_records.hpp"
#include "application/services/event_service.hpp"
#include "application/services/routine_service.hpp"
#include "domain/enumerations.hpp"
#include "domain/scalar_value.hpp"
#include "support/json/readers.hpp"

namespace korvel::desktop::frontend::commands {

using support::json::defaulted;
using support::json::field;

// The records the services take as they are.
using application::action_service::records::SetActionDto;
using application::services::SetEventActionsDto;
using application::services::SetEventDto;
using application::services::SetEventSubscriptionDto;
using application::services::SetRoutineActionsDto;
using application::services::SetRoutineParamDto;
// The profile's own records, read as every channel writes them.
using GetLayoutDto = domain::Layout;
using GetStyleDto = domain::Style;

// Travels as text, not as a number: the spellings are in EnumTraits below, listed in the same
// order as these enumerators. Change both together.
enum class ConnectionPolicyDto : std::uint8_t { allow_all, ask_first, block_all };

// A state's parts are the domain's, read under the names the window's error texts carry: each is
// its own type only for that name, and takes the part's description (the title in its own order).
struct SetTitleDto : domain::TitleState {};
struct SetIconDto : domain::IconState {};
struct SetColorDto : domain::ColorState {};

// An empty optional means that no such part was given, which differs from a part whose own fields
// are blank. The uuid is not optional, while the id may be missing.
struct SetStateDto {
  std::optional<std::int32_t> id;
  std::string uuid;
  std::optional<std::string> name;
  std::optional<SetTitleDto> title;
  std::optional<SetIconDto> icon;
  std::optional<SetColorDto> color;
};

// Its JSON description comes from trigger_fields, which needs members called exactly id, type and
// actions.
struct SetTriggerDto {
  std::optional<std::int32_t> id;
  std::string type;
  std::vector<SetActionDto> actions;
};

// An event together with its content: name, settings, actions and subscriptions in one record.
// SetEventDto carries the name and SetEventActionsDto the settings, actions and subscriptions, so
// those two split what this one sends at once.
struct ReconcileEventDto {
  std::optional<std::int32_t> id;
  std::string name;
  std::optional<std::string> settings;
  std::vector<SetActionDto> actions;
  std::vector<SetEventSubscriptionDto> subscriptions;
};

// The root of the deepest tree here: an item holds states, triggers and events, and the latter two
// hold actions. One value of the wrong shape far down makes the read of the whole item fail.
struct SetItemDto {
  std::optional<std::int32_t> id;
  std::int32_t board_id = 0;
  std::int32_t row = 0;
  std::int32_t col = 0;
  std::vector<SetStateDto> states;
  std::vector<SetTriggerDto> triggers;
  std::vector<ReconcileEventDto> events;
};

// The create_board command copies these four members by position into the service's record of the
// same name. The last two are both bool, so swapping them there would still compile.
struct CreateBoardDto {
  std::int32_t profile_id = 0;
  std::optional<std::string> name;
  bool pinned = false;
  bool auto_return = false;
};

// Has no pinned member: pinning has its own commands, pin_board and unpin_board, so an update
// cannot change it through this record.
struct UpdateBoardDto {
  std::int32_t board_id = 0;
  std::optional<std::string> name;
  bool auto_return = false;
};

// Taken apart by the update_client command, which passes id and name to the service as two
// arguments; an empty name is passed on as none.
struct UpdateClientDto {
  std::int32_t id = 0;
  std::optional<std::string> name;
};

struct CreateVariableDto {
  std::string name;
  domain::VariableType type = domain::VariableType::String;
  bool persistent = false;
};

// A bare string, number or boolean, tried in that order.
using VariableValueDto = std::variant<std::string, double, bool>;

// The variable is named by uuid and no type is sent; the kind of value shows only in which
// alternative the variant holds. Before reading, that is an empty string, the variant's first
// alternative.
struct UpdateVariableDto {
  std::string uuid;
  std::string name;
  bool persistent = false;
  VariableValueDto value;
};

// The 16-bit port bounds what can be held to 0 through 65535. The initialisers only give the
// members a defined state before reading.
struct ServerSettingsDto {
  std::uint16_t port = 0;
  ConnectionPolicyDto connection_policy = ConnectionPolicyDto::ask_first;
};

struct TraySettingsDto {
  bool enabled = false;
};

struct AnalyticsSettingsDto {
  bool enabled = false;
};

// The settings travel as one record with a group for each area, so the page sends server, tray and
// analytics together.
struct SettingsDto {
  ServerSettingsDto server;
  TraySettingsDto tray;
  AnalyticsSettingsDto analytics;
};

}  // namespace korvel::desktop::frontend::commands

namespace korvel::support::json {

namespace dc = korvel::desktop::frontend::commands;

// These are the spellings used in JSON, matched by position to the enumerators, so their order
// must follow the enum's declaration.
template <>
struct EnumTraits<domain::VariableType> {
  static constexpr std::array<std::string_view, 3> names{"string", "number", "boolean"};
};
template <>
struct EnumTraits<domain::PackageType> {
  static constexpr std::array<std::string_view, 2> names{"plugin", "iconset"};
};
// Unlike the two enums above, these spellings are capitalised: "AskFirst" stands for ask_first,
// and "ask_first" is not among the names.
template <>
struct EnumTraits<dc::ConnectionPolicyDto> {
  static constexpr std::array<std::string_view, 3> names{"AllowAll", "AskFirst", "BlockAll"};
};

// Records the commands read in one form and answer in another with the same members: one member
// list serves both forms.
template <class R>
constexpr auto trigger_fields() {
  // The member pointers are formed from R, so any record with these three names fits. The order
  // also fixes the array form: [7, "press", []] reads as id 7, type "press" and no actions.
  return std::make_tuple(field("id", &R::id), field("type", &R::type), field("actions", &R::actions));
}
template <class R>
constexpr auto subscription_fields() {
  // The group stands before the type here, whereas SetActionDto lists its type before its group;
  // the array forms of the two are therefore not interchangeable.
  return std::make_tuple(field("id", &R::id), field("group", &R::group), field("type", &R::type),
                         field("settings", &R::settings));
}
template <class R>
constexpr auto event_actions_fields() {
  // Actions and subscriptions are lists of records, each read through its own description, so
  // those element types need one as well.
  return std::make_tuple(field("id", &R::id), field("settings", &R::settings), field("actions", &R::actions),
                         field("subscriptions", &R::subscriptions));
}

// The alias names std::variant<std::string, double, bool> itself, so this reader serves that type
// wherever it is used, not only in variables. It must be declared before the first read that needs
// it, or the generic template would be instantiated instead.
template <>
struct Reader<dc::VariableValueDto> {
  static Read<dc::VariableValueDto> read(const Value& v);
};

template <>
struct RecordTraits<dc::SetActionDto> {
  using R = dc::SetActionDto;
  // A description's name also serves as the argument's type name in the command table, where
  // ArgumentType takes it over.
  static constexpr std::string_view name = "SetActionDto";
  static constexpr auto fields() {
    // Only enabled is listed with defaulted here; the other members use field. Keep that
    // difference when adding or moving entries.
    return std::make_tuple(field("id", &R::id), field("uuid", &R::uuid), field("type", &R::type),
                           field("group", &R::group), field("settings", &R::settings),
                           defaulted("enabled", &R::enabled), field("children", &R::children));
  }
};
// The window gives a title's font first.
template <>
struct RecordTraits<dc::SetTitleDto> {
  static constexpr std::string_view name = "SetTitleDto";
  static constexpr auto fields() {
    // The pointers belong to domain::TitleState and work on SetTitleDto because it derives from
    // it. Only the order is set here, so in the array form the font is the first element and the
    // size the last.
    return fields_in_order<domain::TitleState, "font", "value", "align", "color", "size">();
  }
};
template <>
struct RecordTraits<dc::SetIconDto> {
  static constexpr std::string_view name = "SetIconDto";
  // SetIconDto adds no members to its base, so the base's list covers it completely and a field
  // added to the domain's description is read here too. SetColorDto does the same.
  static constexpr auto fields() { return RecordTraits<domain::IconState>::fields(); }
};
template <>
struct RecordTraits<dc::SetColorDto> {
  static constexpr std::string_view name = "SetColorDto";
  static constexpr auto fields() { return RecordTraits<domain::ColorState>::fields(); }
};
template <>
struct RecordTraits<dc::SetStateDto> {
  using R = dc::SetStateDto;
  static constexpr std::string_view name = "SetStateDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("uuid", &R::uuid), field("name", &R::name),
                           field("title", &R::title), field("icon", &R::icon), field("color", &R::color));
  }
};
template <>
struct RecordTraits<dc::SetTriggerDto> {
  using R = dc::SetTriggerDto;
  static constexpr std::string_view name = "SetTriggerDto";
  static constexpr auto fields() { return trigger_fields<R>(); }
};
template <>
struct RecordTraits<dc::SetEventSubscriptionDto> {
  using R = dc::SetEventSubscriptionDto;
  static constexpr std::string_view name = "SetEventSubscriptionDto";
  static constexpr auto fields() { return subscription_fields<R>(); }
};
template <>
struct RecordTraits<dc::ReconcileEventDto> {
  using R = dc::ReconcileEventDto;
  static constexpr std::string_view name = "ReconcileEventDto";
  // Written out rather than shared with event_actions_fields, because the name stands between id
  // and settings and shifts the places in the array form.
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("name", &R::name), field("settings", &R::settings),
                           field("actions", &R::actions), field("subscriptions", &R::subscriptions));
  }
};
template <>
struct RecordTraits<dc::SetItemDto> {
  using R = dc::SetItemDto;
  static constexpr std::string_view name = "SetItemDto";
  static constexpr auto fields() {
    // The keys are camelCase while the members are not: "boardId" fills board_id. A key in the
    // member's spelling would not match.
    return std::make_tuple(field("id", &R::id), field("boardId", &R::board_id), field("row", &R::row),
                           field("col", &R::col), field("states", &R::states), field("triggers", &R::triggers),
                           field("events", &R::events));
  }
};
template <>
struct RecordTraits<dc::SetEventDto> {
  using R = dc::SetEventDto;
  static constexpr std::string_view name = "SetEventDto";
  static constexpr auto fields() {
    // Has neither actions nor settings; those arrive in SetEventActionsDto.
    return std::make_tuple(field("id", &R::id), field("name", &R::name), field("eventGroupId", &R::event_group_id),
                           field("queueId", &R::queue_id));
  }
};
template <>
struct RecordTraits<dc::SetEventActionsDto> {
  using R = dc::SetEventActionsDto;
  static constexpr std::string_view name = "SetEventActionsDto";
  static constexpr auto fields() { return event_actions_fields<R>(); }
};
template <>
struct RecordTraits<dc::CreateBoardDto> {
  using R = dc::CreateBoardDto;
  static constexpr std::string_view name = "CreateBoardDto";
  static constexpr auto fields() {
    // The array form follows this order: [3, "Main", true, false] gives profile 3, name "Main",
    // pinned, without auto return.
    return std::make_tuple(field("profileId", &R::profile_id), field("name", &R::name), field("pinned", &R::pinned),
                           field("autoReturn", &R::auto_return));
  }
};
template <>
struct RecordTraits<dc::UpdateBoardDto> {
  using R = dc::UpdateBoardDto;
  static constexpr std::string_view name = "UpdateBoardDto";
  static constexpr auto fields() {
    return std::make_tuple(field("boardId", &R::board_id), field("name", &R::name),
                           field("autoReturn", &R::auto_return));
  }
};
template <>
struct RecordTraits<dc::UpdateClientDto> {
  using R = dc::UpdateClientDto;
  static constexpr std::string_view name = "UpdateClientDto";
  static constexpr auto fields() { return std::make_tuple(field("id", &R::id), field("name", &R::name)); }
};
template <>
struct RecordTraits<dc::SetRoutineParamDto> {
  using R = dc::SetRoutineParamDto;
  static constexpr std::string_view name = "SetRoutineParamDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("key", &R::key), field("name", &R::name),
                           field("type", &R::type));
  }
};
template <>
struct RecordTraits<dc::SetRoutineActionsDto> {
  using R = dc::SetRoutineActionsDto;
  static constexpr std::string_view name = "SetRoutineActionsDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("settings", &R::settings), field("actions", &R::actions),
                           field("params", &R::params));
  }
};
template <>
struct RecordTraits<dc::CreateVariableDto> {
  using R = dc::CreateVariableDto;
  static constexpr std::string_view name = "CreateVariableDto";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &R::name), field("type", &R::type), field("persistent", &R::persistent));
  }
};
template <>
struct RecordTraits<dc::UpdateVariableDto> {
  using R = dc::UpdateVariableDto;
  static constexpr std::string_view name = "UpdateVariableDto";
  static constexpr auto fields() {
    // The value goes through the hand-written variant reader, so "value": true gives a bool and
    // "value": "true" a string.
    return std::make_tuple(field("uuid", &R::uuid), field("name", &R::name), field("persistent", &R::persistent),
                           field("value", &R::value));
  }
};
template <>
struct RecordTraits<dc::ServerSettingsDto> {
  using R = dc::ServerSettingsDto;
  static constexpr std::string_view name = "ServerSettingsDto";
  static constexpr auto fields() {
    // The policy is read by its EnumTraits name, so it is sent as text such as "AllowAll".
    return std::make_tuple(field("port", &R::port), field("connectionPolicy", &R::connection_policy));
  }
};
template <>
struct RecordTraits<dc::TraySettingsDto> {
  using R = dc::TraySettingsDto;
  static constexpr std::string_view name = "TraySettingsDto";
  static constexpr auto fields() { return std::make_tuple(field("enabled", &R::enabled)); }
};
template <>
struct RecordTraits<dc::AnalyticsSettingsDto> {
  using R = dc::AnalyticsSettingsDto;
  static constexpr std::string_view name = "AnalyticsSettingsDto";
  static constexpr auto fields() { return std::make_tuple(field("enabled", &R::enabled)); }
};
template <>
struct RecordTraits<dc::SettingsDto> {
  using R = dc::SettingsDto;
  static constexpr std::string_view name = "SettingsDto";
  static constexpr auto fields() {
    // Each group is read by its own description: {"server": {"port": 8080, "connectionPolicy":
    // "AskFirst"}, "tray": {"enabled": true}, "analytics": {"enabled": false}} gives port 8080,
    // ask_first, tray on and analytics off.
    return std::make_tuple(field("server", &R::server), field("tray", &R::tray), field("analytics", &R::analytics));
  }
};

}  // namespace korvel::support::json
