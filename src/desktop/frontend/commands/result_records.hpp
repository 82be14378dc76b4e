/*
 * Describes to the JSON layer how command results are laid out, through specializations that pair
 * each key with a member of a C++ record. A handler passes a record to the envelope code, which
 * finds the matching specialization by type; nothing here is called by hand except
 * ClientDto::from_client, which builds its record from a stored client. The specializations have
 * to be visible before a result of that type is first written, so the command sources include this
 * header. Keys and members are bound by hand, so changing a record means changing its list here
 * too.
 */
#pragma once
// How the records the commands answer are written inside the envelope: every member in its order,
// absent values as null, lists as arrays. The records are the services' own; only the client record,
// which carries whether the device is connected, and the profile import's result are kept here.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "application/action_service/records/action_records.hpp"
#include "application/services/board_service.hpp"
#include "application/services/client_state_port.hpp"
#include "application/services/event_group_service.hpp"
#include "application/services/event_service.hpp"
#include "application/services/queue_service.hpp"
#include "application/services/variable_service.hpp"
#include "desktop/frontend/commands/argument_records.hpp"
#include "domain/entities/deck.hpp"
#include "domain/imported_profile.hpp"
#include "domain/scalar_value.hpp"
#include "domain/state.hpp"
#include "domain/state_records.hpp"
#include "support/json/writers.hpp"

namespace korvel::desktop::frontend::commands {

// The stored client joined with what is known of its live connection. The domain client supplies
// the first five members; the caller supplies the last two.
struct ClientDto {
  std::int32_t id = 0;
  std::string uuid;
  std::string name;
  std::int32_t profile_id = 0;
  std::int32_t board_id = 0;
  // Only the list of clients fills these; a single client is always written offline, of no address.
  bool online = false;
  // The address a connected device connects from: two devices of one kind share a name.
  std::optional<std::string> address{};

  // With the defaults left in place the client comes out offline and with a null address, so a
  // caller that knows the connection must pass both values.
  static ClientDto from_client(const domain::Client& client, bool online = false,
                               std::optional<std::string> address = std::nullopt) {
    // Filled by position in the order the members are declared. profile_id and board_id have the
    // same type, so swapping them here or in the struct would still compile.
    return ClientDto{client.id, client.uuid, client.name, client.profile_id, client.board_id, online, std::move(address)};
  }
};

// The lists start out empty, so an import that missed nothing can be built from the profile id
// alone and is written with empty arrays, not with nulls.
struct ImportProfileResultDto {
  std::int32_t profile_id = 0;
  std::vector<std::string> missing_routine_uuids;
  std::vector<std::string> missing_variable_uuids{};
  std::vector<domain::ImportedItemPlace> items_missing_variables{};
};

}  // namespace korvel::desktop::frontend::commands

namespace korvel::support::json {

namespace records = korvel::application::action_service::records;
namespace services = korvel::application::services;

// Specializes Writer itself and not RecordTraits, because a scalar is no record: it is written as
// a bare value with no object around it.
template <>
struct Writer<domain::ScalarValue> {
  static void write(std::string& out, const domain::ScalarValue& value) {
    // The visit picks the write_as overload for the type the variant holds at that moment and
    // appends to out. The held type is not written along with the value, so a reader that needs it
    // must get it from elsewhere.
    std::visit([&](const auto& v) { write_as(out, v); }, value.value());
  }
};

// The key is "clientId" and not "id", since this is the state of a client and not the client
// itself.
template <>
struct RecordTraits<services::ClientState> {
  using R = services::ClientState;
  static constexpr std::string_view name = "ClientStateDto";
  static constexpr auto fields() {
    return std::make_tuple(field("clientId", &R::client_id), field("profileId", &R::profile_id),
                           field("boardId", &R::board_id), field("backBoardId", &R::back_board_id));
  }
};
// The domain entity is written directly, with no record in between, so a change to these members
// of domain::Profile reaches the JSON output.
template <>
struct RecordTraits<domain::Profile> {
  using R = domain::Profile;
  static constexpr std::string_view name = "ProfileDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("name", &R::name), field("layout", &R::layout),
                           field("style", &R::style));
  }
};
// The result type is declared above in this header, in the commands namespace, while its traits
// have to live in the JSON namespace where the primary template is.
template <>
struct RecordTraits<dc::ImportProfileResultDto> {
  using R = dc::ImportProfileResultDto;
  static constexpr std::string_view name = "ImportProfileResultDto";
  static constexpr auto fields() {
    return std::make_tuple(field("profileId", &R::profile_id), field("missingRoutineUuids", &R::missing_routine_uuids),
                           field("missingVariableUuids", &R::missing_variable_uuids),
                           field("itemsMissingVariables", &R::items_missing_variables));
  }
};
// Carries the board's name, row and column beside the item's id, so an item can be pointed out
// without a further lookup. Its JSON record name differs from the C++ type name.
template <>
struct RecordTraits<korvel::domain::ImportedItemPlace> {
  using R = korvel::domain::ImportedItemPlace;
  static constexpr std::string_view name = "ImportedItemDto";
  static constexpr auto fields() {
    return std::make_tuple(field("itemId", &R::item_id), field("boardName", &R::board_name), field("row", &R::row),
                           field("col", &R::col), field("title", &R::title));
  }
};
// Both the numeric id and the uuid are written. The commands in these sources address things by
// the numeric id, while the import result lists what is missing by uuid.
template <>
struct RecordTraits<services::BoardDto> {
  using R = services::BoardDto;
  static constexpr std::string_view name = "BoardDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("uuid", &R::uuid), field("name", &R::name),
                           field("icon", &R::icon), field("page", &R::page), field("autoReturn", &R::auto_return));
  }
};
template <>
struct RecordTraits<records::ActionDto> {
  using R = records::ActionDto;
  static constexpr std::string_view name = "ActionDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("uuid", &R::uuid), field("type", &R::type),
                           field("group", &R::group), field("position", &R::position), field("settings", &R::settings),
                           field("enabled", &R::enabled), field("children", &R::children));
  }
};
// The member list comes from a template over the record type, so that several records can share
// one list of keys; an edit to that template reaches each record built on it, not just this one.
template <>
struct RecordTraits<records::TriggerDto> {
  using R = records::TriggerDto;
  static constexpr std::string_view name = "TriggerDto";
  static constexpr auto fields() { return trigger_fields<R>(); }
};
template <>
struct RecordTraits<records::RoutineParamDto> {
  using R = records::RoutineParamDto;
  static constexpr std::string_view name = "RoutineParamDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("key", &R::key), field("name", &R::name),
                           field("type", &R::type), field("position", &R::position));
  }
};
// The short form for lists: it has neither settings nor actions. RoutineActionsDto below is the
// full form.
template <>
struct RecordTraits<records::RoutineDto> {
  using R = records::RoutineDto;
  static constexpr std::string_view name = "RoutineDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("uuid", &R::uuid), field("name", &R::name),
                           field("params", &R::params));
  }
};
// The routine with its contents. Settings and actions are placed before params, so the key order
// is not simply RoutineDto with more appended.
template <>
struct RecordTraits<records::RoutineActionsDto> {
  using R = records::RoutineActionsDto;
  static constexpr std::string_view name = "RoutineActionsDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("uuid", &R::uuid), field("name", &R::name),
                           field("settings", &R::settings), field("actions", &R::actions), field("params", &R::params));
  }
};
// The group and the queue are given by id only; their names have to be taken from the group and
// queue records.
template <>
struct RecordTraits<services::EventDto> {
  using R = services::EventDto;
  static constexpr std::string_view name = "EventDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("name", &R::name), field("eventGroupId", &R::event_group_id),
                           field("queueId", &R::queue_id), field("enabled", &R::enabled));
  }
};
template <>
struct RecordTraits<services::EventSubscriptionDto> {
  using R = services::EventSubscriptionDto;
  static constexpr std::string_view name = "EventSubscriptionDto";
  static constexpr auto fields() { return subscription_fields<R>(); }
};
// Built from a shared member list like the subscription above, so its keys are changed in that
// template and not here.
template <>
struct RecordTraits<services::EventActionsDto> {
  using R = services::EventActionsDto;
  static constexpr std::string_view name = "EventActionsDto";
  static constexpr auto fields() { return event_actions_fields<R>(); }
};
template <>
struct RecordTraits<services::EventGroupDto> {
  using R = services::EventGroupDto;
  static constexpr std::string_view name = "EventGroupDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("name", &R::name), field("enabled", &R::enabled));
  }
};
// eventCount is a number and the events themselves are not part of the record.
template <>
struct RecordTraits<services::QueueDto> {
  using R = services::QueueDto;
  static constexpr std::string_view name = "QueueDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("name", &R::name), field("eventCount", &R::event_count));
  }
};
// A variable is written with its uuid and no numeric id, unlike the routines, events and queues.
// The type stands beside the value, so a reader can tell how to take it.
template <>
struct RecordTraits<services::VariableDto> {
  using R = services::VariableDto;
  static constexpr std::string_view name = "VariableDto";
  static constexpr auto fields() {
    return std::make_tuple(field("uuid", &R::uuid), field("name", &R::name), field("type", &R::type),
                           field("persistent", &R::persistent), field("value", &R::value));
  }
};
// address is a plain field, so an offline client still has the key, with null in it:
// from_client(client) gives "online": false and "address": null.
template <>
struct RecordTraits<dc::ClientDto> {
  using R = dc::ClientDto;
  static constexpr std::string_view name = "ClientDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("uuid", &R::uuid), field("name", &R::name),
                           field("profileId", &R::profile_id), field("boardId", &R::board_id),
                           field("online", &R::online), field("address", &R::address));
  }
};

}  // namespace korvel::support::json
