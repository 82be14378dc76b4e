#pragma once
// The two documents of a profile archive, "manifest.json" and "profile.json": their records, the
// pretty text the exporter writes and the strict reading the importer does. Pure: no files, no
// database.
//
// Writing puts every key of every record in its fixed order, null for what is absent, two spaces of
// indentation, "[]" and "{}" for empty lists and maps, UTF-8 as it is, and no line break at the end.
//
// Reading takes the object form or the array form of each record, skips keys it does not know, refuses
// a key given twice, and reports the first fault as "<message> at line L column C". Nesting is limited
// to 127 levels, which allows action trees 39 levels below a top-level action.
//
// Each record is described once (its RecordTraits below; the layout, style, title and colour are the
// deck's own, application/records/deck_records.hpp): its keys in the order they are written, and
// which of them the object form must give. The writer and the reader both walk the description. The
// archive keeps a writer and a reader of its own rather than the shared compact ones: it writes the
// documents pretty, and its faults carry where in the text they are.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/entities/deck.hpp"
#include "domain/enumerations.hpp"
#include "domain/state.hpp"
#include "support/json/record_traits.hpp"

namespace korvel::application::transfer {

inline constexpr std::string_view manifest_entry = "manifest.json";
inline constexpr std::string_view profile_entry = "profile.json";
inline constexpr std::string_view asset_entry_prefix = "assets/files/";
inline constexpr std::string_view asset_reference_prefix = "/files/";
inline constexpr std::string_view archive_format = "korvel-profile";
inline constexpr std::uint32_t archive_version = 1;

struct TransferManifest {
  std::string format{};
  std::uint32_t version = 0;

  friend bool operator==(const TransferManifest&, const TransferManifest&) = default;
};

// A profile's layout and style travel without their owner, which the importing profile becomes: the
// documents leave the profile id out, and a style read from one has it 0.
using TransferLayout = domain::Layout;
using TransferStyle = domain::Style;

struct TransferPage {
  std::int32_t position = 0;

  friend bool operator==(const TransferPage&, const TransferPage&) = default;
};

// A title and a colour are the deck's own records.
using TransferTitle = domain::TitleState;

struct TransferIcon {
  std::string path{};
  std::optional<std::string> color{};
  std::optional<std::int32_t> scale{};
  // Free text here; the import keeps it only when it names a colour mode.
  std::optional<std::string> mode{};

  friend bool operator==(const TransferIcon&, const TransferIcon&) = default;
};

using TransferColor = domain::ColorState;

struct TransferState {
  std::optional<std::string> name{};
  std::optional<TransferTitle> title{};
  std::optional<TransferIcon> icon{};
  std::optional<TransferColor> color{};

  friend bool operator==(const TransferState&, const TransferState&) = default;
};

struct TransferAction {
  std::string type{};
  std::string group{};
  std::optional<std::string> settings{};
  bool enabled = true;
  // Child lists by role; a role given twice in a document keeps its later list.
  std::map<std::string, std::vector<TransferAction>> children{};

  friend bool operator==(const TransferAction&, const TransferAction&) = default;
};

struct TransferTrigger {
  // Free text here; the import parses it.
  std::string type{};
  std::vector<TransferAction> actions{};

  friend bool operator==(const TransferTrigger&, const TransferTrigger&) = default;
};

struct TransferEventSubscription {
  std::string group{};
  std::string kind{};
  std::optional<std::string> settings{};

  friend bool operator==(const TransferEventSubscription&, const TransferEventSubscription&) = default;
};

struct TransferEvent {
  std::string name{};
  bool enabled = true;
  std::optional<std::string> settings{};
  std::vector<TransferEventSubscription> subscriptions{};
  std::vector<TransferAction> actions{};

  friend bool operator==(const TransferEvent&, const TransferEvent&) = default;
};

struct TransferItem {
  std::int32_t row = 0;
  std::int32_t col = 0;
  std::vector<TransferState> states{};
  std::vector<TransferTrigger> triggers{};
  std::vector<TransferEvent> events{};

  friend bool operator==(const TransferItem&, const TransferItem&) = default;
};

struct TransferBoard {
  std::string uuid{};
  std::optional<std::string> name{};
  std::optional<std::string> icon{};
  std::optional<TransferPage> page{};
  bool auto_return = false;
  std::vector<TransferItem> items{};

  friend bool operator==(const TransferBoard&, const TransferBoard&) = default;
};

struct TransferProfileArchive {
  std::string name{};
  std::optional<TransferLayout> layout{};
  std::optional<TransferStyle> style{};
  std::vector<TransferBoard> boards{};

  friend bool operator==(const TransferProfileArchive&, const TransferProfileArchive&) = default;
};

std::string write_manifest(const TransferManifest& manifest);
std::string write_profile(const TransferProfileArchive& archive);

// The reading error's whole text, position included.
template <class T>
using ReadResult = std::expected<T, std::string>;

ReadResult<TransferManifest> read_manifest(std::string_view text);
ReadResult<TransferProfileArchive> read_profile(std::string_view text);

}  // namespace korvel::application::transfer

namespace korvel::support::json {

template <>
struct RecordTraits<application::transfer::TransferManifest> {
  using R = application::transfer::TransferManifest;
  static constexpr std::string_view name = "TransferManifest";
  static constexpr auto fields() { return std::make_tuple(field("format", &R::format), field("version", &R::version)); }
};
template <>
struct RecordTraits<application::transfer::TransferPage> {
  using R = application::transfer::TransferPage;
  static constexpr std::string_view name = "TransferPage";
  static constexpr auto fields() { return std::make_tuple(field("position", &R::position)); }
};
template <>
struct RecordTraits<application::transfer::TransferIcon> {
  using R = application::transfer::TransferIcon;
  static constexpr std::string_view name = "TransferIcon";
  static constexpr auto fields() {
    return std::make_tuple(field("path", &R::path), field("color", &R::color), field("scale", &R::scale),
                           field("mode", &R::mode));
  }
};
template <>
struct RecordTraits<application::transfer::TransferState> {
  using R = application::transfer::TransferState;
  static constexpr std::string_view name = "TransferState";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &R::name), field("title", &R::title), field("icon", &R::icon),
                           field("color", &R::color));
  }
};
template <>
struct RecordTraits<application::transfer::TransferAction> {
  using R = application::transfer::TransferAction;
  static constexpr std::string_view name = "TransferAction";
  static constexpr auto fields() {
    return std::make_tuple(field("type", &R::type), field("group", &R::group), field("settings", &R::settings),
                           defaulted("enabled", &R::enabled), field("children", &R::children));
  }
};
template <>
struct RecordTraits<application::transfer::TransferTrigger> {
  using R = application::transfer::TransferTrigger;
  static constexpr std::string_view name = "TransferTrigger";
  static constexpr auto fields() { return std::make_tuple(field("type", &R::type), field("actions", &R::actions)); }
};
template <>
struct RecordTraits<application::transfer::TransferEventSubscription> {
  using R = application::transfer::TransferEventSubscription;
  static constexpr std::string_view name = "TransferEventSubscription";
  static constexpr auto fields() {
    return std::make_tuple(field("group", &R::group), field("kind", &R::kind), field("settings", &R::settings));
  }
};
template <>
struct RecordTraits<application::transfer::TransferEvent> {
  using R = application::transfer::TransferEvent;
  static constexpr std::string_view name = "TransferEvent";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &R::name), defaulted("enabled", &R::enabled), field("settings", &R::settings),
                           field("subscriptions", &R::subscriptions), field("actions", &R::actions));
  }
};
template <>
struct RecordTraits<application::transfer::TransferItem> {
  using R = application::transfer::TransferItem;
  static constexpr std::string_view name = "TransferItem";
  static constexpr auto fields() {
    return std::make_tuple(field("row", &R::row), field("col", &R::col), field("states", &R::states),
                           field("triggers", &R::triggers), field("events", &R::events));
  }
};
template <>
struct RecordTraits<application::transfer::TransferBoard> {
  using R = application::transfer::TransferBoard;
  static constexpr std::string_view name = "TransferBoard";
  static constexpr auto fields() {
    return std::make_tuple(field("uuid", &R::uuid), field("name", &R::name), field("icon", &R::icon),
                           field("page", &R::page), defaulted("autoReturn", &R::auto_return),
                           field("items", &R::items));
  }
};
template <>
struct RecordTraits<application::transfer::TransferProfileArchive> {
  using R = application::transfer::TransferProfileArchive;
  static constexpr std::string_view name = "TransferProfileArchive";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &R::name), field("layout", &R::layout), field("style", &R::style),
                           field("boards", &R::boards));
  }
};

}  // namespace korvel::support::json
