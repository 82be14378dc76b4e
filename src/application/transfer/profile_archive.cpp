#include "application/transfer/profile_archive.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <tuple>
#include <utility>

#include "application/records/deck_records.hpp"
#include "support/json/messages.hpp"
#include "support/json/parse.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace korvel::application::transfer {

namespace json = support::json;
using json::Member;
using json::ParseError;
using json::Position;
using json::Value;

// ---- writing

namespace {

Member member(std::string key, Value value) { return Member{std::move(key), std::move(value), {}}; }

// An object of the members, moved in: an initializer list would copy each member's whole subtree,
// once for every level above it.
template <class... Members>
Value object(Members&&... members) {
  Value::Object out;
  out.reserve(sizeof...(members));
  (out.push_back(std::forward<Members>(members)), ...);
  return Value(std::move(out));
}

template <class T>
Value optional_value(const std::optional<T>& value) {
  if (!value) {
    return Value(nullptr);
  }
  return Value(*value);
}

template <class T, class F>
Value optional_record(const std::optional<T>& value, F&& to_value) {
  if (!value) {
    return Value(nullptr);
  }
  return to_value(*value);
}

template <class T, class F>
Value list(const std::vector<T>& values, F&& to_value) {
  Value::Array out;
  out.reserve(values.size());
  for (const T& value : values) {
    out.push_back(to_value(value));
  }
  return Value(std::move(out));
}

// The deck's records (application/records) that the documents hold as they are described, from
// member `First` on: a layout and a style leave out their first member, the owning profile.
template <std::size_t First, class R>
constexpr auto deck_fields() {
  constexpr auto fields = json::RecordTraits<R>::fields();
  if constexpr (First == 1) {
    static_assert(std::get<0>(fields).key == "profileId");
  }
  return fields;
}

template <std::size_t First, class R>
constexpr std::size_t deck_member_count = std::tuple_size_v<decltype(deck_fields<First, R>())> - First;

Value member_value(const std::optional<domain::TextAlign>& align) {
  if (!align) {
    return Value(nullptr);
  }
  return Value(domain::as_str(*align));
}
template <class T>
Value member_value(const std::optional<T>& value) {
  return optional_value(value);
}

template <std::size_t First, class R, std::size_t... I>
Value deck_record_members(const R& record, std::index_sequence<I...>) {
  static constexpr auto fields = deck_fields<First, R>();
  Value::Object out;
  out.reserve(sizeof...(I));
  (out.push_back(member(std::string(std::get<I + First>(fields).key),
                        member_value(record.*(std::get<I + First>(fields).member)))),
   ...);
  return Value(std::move(out));
}

template <std::size_t First, class R>
Value deck_record_value(const R& record) {
  return deck_record_members<First>(record, std::make_index_sequence<deck_member_count<First, R>>{});
}

Value action_value(const TransferAction& action) {
  Value::Object children;
  for (const auto& [role, actions] : action.children) {
    children.push_back(member(role, list(actions, action_value)));
  }
  return object(member("type", Value(action.type)), member("group", Value(action.group)),
                member("settings", optional_value(action.settings)), member("enabled", Value(action.enabled)),
                member("children", Value(std::move(children))));
}

Value icon_value(const TransferIcon& icon) {
  return object(member("path", Value(icon.path)), member("color", optional_value(icon.color)),
                member("scale", optional_value(icon.scale)), member("mode", optional_value(icon.mode)));
}

Value state_value(const TransferState& state) {
  return object(member("name", optional_value(state.name)), member("title", optional_record(state.title, deck_record_value<0, TransferTitle>)),
                member("icon", optional_record(state.icon, icon_value)),
                member("color", optional_record(state.color, deck_record_value<0, TransferColor>)));
}

Value subscription_value(const TransferEventSubscription& subscription) {
  return object(member("group", Value(subscription.group)), member("kind", Value(subscription.kind)),
                member("settings", optional_value(subscription.settings)));
}

Value event_value(const TransferEvent& event) {
  return object(member("name", Value(event.name)), member("enabled", Value(event.enabled)),
                member("settings", optional_value(event.settings)),
                member("subscriptions", list(event.subscriptions, subscription_value)),
                member("actions", list(event.actions, action_value)));
}

Value trigger_value(const TransferTrigger& trigger) {
  return object(member("type", Value(trigger.type)), member("actions", list(trigger.actions, action_value)));
}

Value item_value(const TransferItem& item) {
  return object(
      member("row", Value(item.row)), member("col", Value(item.col)), member("states", list(item.states, state_value)),
      member("triggers", list(item.triggers, trigger_value)), member("events", list(item.events, event_value)));
}

Value board_value(const TransferBoard& board) {
  return object(member("uuid", Value(board.uuid)), member("name", optional_value(board.name)),
                member("icon", optional_value(board.icon)),
                member("page", optional_record(board.page,
                                               [](const TransferPage& page) {
                                                 return object(member("position", Value(page.position)));
                                               })),
                member("autoReturn", Value(board.auto_return)), member("items", list(board.items, item_value)));
}

void indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

// The pretty layout: one member or element per line, two spaces deeper than its bracket.
void write_pretty(std::string& out, const Value& value, std::size_t depth) {
  switch (value.kind()) {
    case Value::Kind::array: {
      const auto& elements = value.array();
      if (elements.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < elements.size(); ++i) {
        indent(out, depth + 1);
        write_pretty(out, elements[i], depth + 1);
        out += i + 1 < elements.size() ? ",\n" : "\n";
      }
      indent(out, depth);
      out += ']';
      return;
    }
    case Value::Kind::object: {
      const auto& members = value.object();
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (std::size_t i = 0; i < members.size(); ++i) {
        indent(out, depth + 1);
        json::write_string(out, members[i].key);
        out += ": ";
        write_pretty(out, members[i].value, depth + 1);
        out += i + 1 < members.size() ? ",\n" : "\n";
      }
      indent(out, depth);
      out += '}';
      return;
    }
    default:
      json::write_value(out, value);
      return;
  }
}

std::string pretty_text(const Value& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

}  // namespace

std::string write_manifest(const TransferManifest& manifest) {
  return pretty_text(object(member("format", Value(manifest.format)), member("version", Value(manifest.version))));
}

std::string write_profile(const TransferProfileArchive& archive) {
  return pretty_text(object(member("name", Value(archive.name)),
                            member("layout", optional_record(archive.layout, deck_record_value<1, TransferLayout>)),
                            member("style", optional_record(archive.style, deck_record_value<1, TransferStyle>)),
                            member("boards", list(archive.boards, board_value))));
}

// ---- reading

namespace {

using Status = std::expected<void, ParseError>;

ParseError at(Position where, std::string message) { return ParseError{std::move(message), where}; }

// Where a value that is not what was wanted is reported: just past a scalar (its last character),
// just before an array or object, which is refused on sight of its bracket.
Position type_error_position(const Value& value) {
  if (value.is_array() || value.is_object()) {
    return Position{value.position().line, value.position().column - 1};
  }
  return value.end();
}

ParseError type_error(const Value& found, std::string_view expected) {
  return at(type_error_position(found), json::invalid_type(found, expected));
}

// The document's text, to place errors found at a key: a repeated key is reported at its closing
// quote, which the tree does not keep.
class Document {
 public:
  explicit Document(std::string_view text) : text_(text) {}

  Position key_end(const Member& member) const {
    const Position start = member.key_position;
    std::size_t offset = 0;
    for (std::uint32_t line = 1; line < start.line && offset < text_.size(); ++offset) {
      if (text_[offset] == '\n') {
        ++line;
      }
    }
    offset += start.column - 1;
    std::size_t i = offset + 1;
    while (i < text_.size() && text_[i] != '"') {
      i += text_[i] == '\\' ? 2 : 1;
    }
    return Position{start.line, static_cast<std::uint32_t>(start.column + (i - offset))};
  }

 private:
  std::string_view text_;
};

// A record's keys in table order and which of them must be given.
struct RecordShape {
  std::string_view name;  // "TransferBoard"
  std::span<const std::string_view> keys;
  std::uint32_t required = 0;  // bit i: keys[i] must be present in the object form
};

using FieldReader = std::function<Status(std::size_t, const Value&)>;

// Reads a record in its object form (known keys in the order they stand, a repeated key refused,
// required keys checked at the end) or its array form (every value present, nothing after them).
Status read_record(const Document& doc, const Value& value, const RecordShape& shape, const FieldReader& read) {
  const std::size_t count = shape.keys.size();
  if (value.is_array()) {
    const auto& elements = value.array();
    for (std::size_t i = 0; i < elements.size() && i < count; ++i) {
      if (auto r = read(i, elements[i]); !r) {
        return r;
      }
    }
    if (elements.size() < count) {
      return std::unexpected(at(value.end(), json::invalid_length(elements.size(),
                                                                  "struct " + std::string(shape.name) + " with " +
                                                                      json::element_count(count))));
    }
    if (elements.size() > count) {
      return std::unexpected(at(elements[count].position(), "trailing characters"));
    }
    return {};
  }
  if (!value.is_object()) {
    return std::unexpected(type_error(value, "struct " + std::string(shape.name)));
  }
  std::uint32_t seen = 0;
  for (const Member& m : value.object()) {
    std::size_t field = 0;
    while (field < count && shape.keys[field] != m.key) {
      ++field;
    }
    if (field == count) {
      continue;
    }
    const std::uint32_t bit = std::uint32_t{1} << field;
    if ((seen & bit) != 0) {
      return std::unexpected(at(doc.key_end(m), json::duplicate_field(m.key)));
    }
    seen |= bit;
    if (auto r = read(field, m.value); !r) {
      return r;
    }
  }
  for (std::size_t field = 0; field < count; ++field) {
    const std::uint32_t bit = std::uint32_t{1} << field;
    if ((shape.required & bit) != 0 && (seen & bit) == 0) {
      return std::unexpected(at(value.end(), json::missing_field(shape.keys[field])));
    }
  }
  return {};
}

Status read_string(const Value& value, std::string& out) {
  if (!value.is_string()) {
    return std::unexpected(type_error(value, "a string"));
  }
  out = value.string();
  return {};
}

Status read_optional_string(const Value& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  std::string text;
  if (auto r = read_string(value, text); !r) {
    return r;
  }
  out = std::move(text);
  return {};
}

template <class Int>
Status read_integer(const Value& value, Int& out, std::string_view name) {
  if (value.kind() == Value::Kind::unsigned_integer) {
    if (value.unsigned_integer() > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return std::unexpected(at(value.end(), json::invalid_value(value, name)));
    }
    out = static_cast<Int>(value.unsigned_integer());
    return {};
  }
  if (value.kind() == Value::Kind::negative_integer) {
    if (value.negative_integer() < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) {
      return std::unexpected(at(value.end(), json::invalid_value(value, name)));
    }
    out = static_cast<Int>(value.negative_integer());
    return {};
  }
  return std::unexpected(type_error(value, name));
}

Status read_i32(const Value& value, std::int32_t& out) { return read_integer(value, out, "i32"); }

Status read_optional_i32(const Value& value, std::optional<std::int32_t>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  std::int32_t n = 0;
  if (auto r = read_i32(value, n); !r) {
    return r;
  }
  out = n;
  return {};
}

Status read_bool(const Value& value, bool& out) {
  if (!value.is_boolean()) {
    return std::unexpected(type_error(value, "a boolean"));
  }
  out = value.boolean();
  return {};
}

template <class T, class ReadOne>
Status read_list(const Value& value, std::vector<T>& out, ReadOne&& read_one) {
  if (!value.is_array()) {
    return std::unexpected(type_error(value, "a sequence"));
  }
  out.clear();
  out.reserve(value.array().size());
  for (const Value& element : value.array()) {
    T record{};
    if (auto r = read_one(element, record); !r) {
      return r;
    }
    out.push_back(std::move(record));
  }
  return {};
}

template <class T, class ReadOne>
Status read_optional_record(const Value& value, std::optional<T>& out, ReadOne&& read_one) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T record{};
  if (auto r = read_one(value, record); !r) {
    return r;
  }
  out = std::move(record);
  return {};
}

Status align_from_text(std::string_view text, Position where, domain::TextAlign& out) {
  auto parsed = domain::text_align_from_str(text);
  if (!parsed) {
    return std::unexpected(at(where, json::unknown_variant(text, json::EnumTraits<domain::TextAlign>::names)));
  }
  out = *parsed;
  return {};
}

// A title's alignment: its name, or an object holding the name as its one key with null.
Status read_align(const Document& doc, const Value& value, std::optional<domain::TextAlign>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  domain::TextAlign align{};
  if (value.is_string()) {
    if (auto r = align_from_text(value.string(), value.end(), align); !r) {
      return r;
    }
    out = align;
    return {};
  }
  if (!value.is_object() || value.object().empty()) {
    const Position where = value.is_object() ? value.end() : value.position();
    return std::unexpected(at(where, "expected value"));
  }
  const Member& variant = value.object().front();
  if (auto r = align_from_text(variant.key, doc.key_end(variant), align); !r) {
    return r;
  }
  if (!variant.value.is_null()) {
    return std::unexpected(type_error(variant.value, "unit variant"));
  }
  if (value.object().size() > 1) {
    return std::unexpected(at(variant.value.end(), "expected value"));
  }
  out = align;
  return {};
}

// ---- the records

constexpr std::array<std::string_view, 2> manifest_keys = {"format", "version"};
constexpr std::array<std::string_view, 4> profile_keys = {"name", "layout", "style", "boards"};
constexpr std::array<std::string_view, 6> board_keys = {"uuid", "name", "icon", "page", "autoReturn", "items"};
constexpr std::array<std::string_view, 1> page_keys = {"position"};
constexpr std::array<std::string_view, 5> item_keys = {"row", "col", "states", "triggers", "events"};
constexpr std::array<std::string_view, 4> state_keys = {"name", "title", "icon", "color"};
constexpr std::array<std::string_view, 4> icon_keys = {"path", "color", "scale", "mode"};
constexpr std::array<std::string_view, 2> trigger_keys = {"type", "actions"};
constexpr std::array<std::string_view, 5> event_keys = {"name", "enabled", "settings", "subscriptions", "actions"};
constexpr std::array<std::string_view, 3> subscription_keys = {"group", "kind", "settings"};
constexpr std::array<std::string_view, 5> action_keys = {"type", "group", "settings", "enabled", "children"};

constexpr std::uint32_t bits(std::initializer_list<std::size_t> fields) {
  std::uint32_t out = 0;
  for (std::size_t field : fields) {
    out |= std::uint32_t{1} << field;
  }
  return out;
}

Status read_optional(const Document&, const Value& value, std::optional<std::int32_t>& out) {
  return read_optional_i32(value, out);
}
Status read_optional(const Document&, const Value& value, std::optional<std::string>& out) {
  return read_optional_string(value, out);
}
Status read_optional(const Document& doc, const Value& value, std::optional<domain::TextAlign>& out) {
  return read_align(doc, value, out);
}

template <std::size_t First, class R, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> deck_keys(std::index_sequence<I...>) {
  constexpr auto fields = deck_fields<First, R>();
  return {std::get<I + First>(fields).key...};
}

template <std::size_t First, class R, std::size_t... I>
Status read_deck_member(const Document& doc, const Value& value, std::size_t field, R& out, std::index_sequence<I...>) {
  static constexpr auto fields = deck_fields<First, R>();
  Status status;
  ((field == I ? void(status = read_optional(doc, value, out.*(std::get<I + First>(fields).member))) : void()), ...);
  return status;
}

// A deck record in the documents' form; every member it holds may be absent or null.
template <std::size_t First, class R>
Status read_deck_record(const Document& doc, const Value& value, std::string_view name, R& out) {
  using Members = std::make_index_sequence<deck_member_count<First, R>>;
  static constexpr auto keys = deck_keys<First, R>(Members{});
  const RecordShape shape{name, keys, 0};
  return read_record(doc, value, shape, [&](std::size_t field, const Value& v) {
    return read_deck_member<First>(doc, v, field, out, Members{});
  });
}

Status read_action(const Document& doc, const Value& value, TransferAction& out);

Status read_actions(const Document& doc, const Value& value, std::vector<TransferAction>& out) {
  return read_list(value, out, [&](const Value& v, TransferAction& a) { return read_action(doc, v, a); });
}

Status read_children(const Document& doc, const Value& value, std::map<std::string, std::vector<TransferAction>>& out) {
  if (!value.is_object()) {
    return std::unexpected(type_error(value, "a map"));
  }
  out.clear();
  for (const Member& role : value.object()) {
    std::vector<TransferAction> actions;
    if (auto r = read_actions(doc, role.value, actions); !r) {
      return r;
    }
    out[role.key] = std::move(actions);
  }
  return {};
}

Status read_action(const Document& doc, const Value& value, TransferAction& out) {
  static const RecordShape shape{"TransferAction", action_keys, bits({0, 1, 4})};
  return read_record(doc, value, shape, [&](std::size_t field, const Value& v) -> Status {
    switch (field) {
      case 0: return read_string(v, out.type);
      case 1: return read_string(v, out.group);
      case 2: return read_optional_string(v, out.settings);
      case 3: return read_bool(v, out.enabled);
      default: return read_children(doc, v, out.children);
    }
  });
}

Status read_subscription(const Document& doc, const Value& value, TransferEventSubscription& out) {
  static const RecordShape shape{"TransferEventSubscription", subscription_keys, bits({0, 1})};
  return read_record(doc, value, shape, [&](std::size_t field, const Value& v) -> Status {
    switch (field) {
      case 0: return read_string(v, out.group);
      case 1: return read_string(v, out.kind);
      default: return read_optional_string(v, out.settings);
    }
  });
}

Status read_event(const Document& doc, const Value& value, TransferEvent& out) {
  static const RecordShape shape{"TransferEvent", event_keys, bits({0, 3, 4})};
  return read_record(doc, value, shape, [&](std::size_t field, const Value& v) -> Status {
    switch (field) {
      case 0: return read_string(v, out.name);
      case 1: return read_bool(v, out.enabled);
      case 2: return read_optional_string(v, out.settings);
      case 3:
        return read_list(v, out.subscriptions,
                         [&](const Value& e, TransferEventSubscription& s) { return read_subscription(doc, e, s); });
      default: return read_actions(doc, v, out.actions);
    }
  });
}

Status read_trigger(const Document& doc, const Value& value, TransferTrigger& out) {
  static const RecordShape shape{"TransferTrigger", trigger_keys, bits({0, 1})};
  return read_record(doc, value, shape, [&](std::size_t field, const Value& v) -> Status {
    return field == 0 ? read_string(v, out.type) : read_actions(doc, v, out.actions);
  });
}

Status read_icon(const Document& doc, const Value& value, TransferIcon& out) {
  static const RecordShape shape{"TransferIcon", icon_keys, bits({0})};
  return read_record(doc, value, shape, [&](std::size_t field, const Value& v) -> Status {
    switch (field) {
      case 0: return read_string(v, out.path);
      case 1: return read_optional_string(v, out.color);
      case 2: return read_optional_i32(v, out.scale);
      default: return read_optional_string(v, out.mode);
    }
  });
}

Status read_state(const Document& doc, const Value& value, TransferState& out) {
  static const RecordShape shape{"TransferState", state_keys, 0};
  return read_record(doc, value, shape, [&](std::size_t field, const Value& v) -> Status {
    switch (field) {
      case 0: return read_optional_string(v, out.name);
      case 1:
        return read_optional_record(v, out.title, [&](const Value& e, TransferTitle& t) {
          return read_deck_record<0>(doc, e, "TransferTitle", t);
        });
      case 2:
        return read_optional_record(v, out.icon, [&](const Value& e, TransferIcon& i) { return read_icon(doc, e, i); });
      default:
        return read_optional_record(v, out.color, [&](const Value& e, TransferColor& c) {
          return read_deck_record<0>(doc, e, "TransferColor", c);
        });
    }
  });
}

Status read_item(const Document& doc, const Value& value, TransferItem& out) {
  static const RecordShape shape{"TransferItem", item_keys, bits({0, 1, 2, 3, 4})};
  return read_record(doc, value, shape, [&](std::size_t field, const Value& v) -> Status {
    switch (field) {
      case 0: return read_i32(v, out.row);
      case 1: return read_i32(v, out.col);
      case 2:
        return read_list(v, out.states, [&](const Value& e, TransferState& s) { return read_state(doc, e, s); });
      case 3:
        return read_list(v, out.triggers, [&](const Value& e, TransferTrigger& t) { return read_trigger(doc, e, t); });
      default:
        return read_list(v, out.events, [&](const Value& e, TransferEvent& ev) { return read_event(doc, e, ev); });
    }
  });
}

Status read_page(const Document& doc, const Value& value, TransferPage& out) {
  static const RecordShape shape{"TransferPage", page_keys, bits({0})};
  return read_record(doc, value, shape, [&](std::size_t, const Value& v) { return read_i32(v, out.position); });
}

Status read_board(const Document& doc, const Value& value, TransferBoard& out) {
  static const RecordShape shape{"TransferBoard", board_keys, bits({0, 5})};
  return read_record(doc, value, shape, [&](std::size_t field, const Value& v) -> Status {
    switch (field) {
      case 0: return read_string(v, out.uuid);
      case 1: return read_optional_string(v, out.name);
      case 2: return read_optional_string(v, out.icon);
      case 3:
        return read_optional_record(v, out.page, [&](const Value& e, TransferPage& p) { return read_page(doc, e, p); });
      case 4: return read_bool(v, out.auto_return);
      default:
        return read_list(v, out.items, [&](const Value& e, TransferItem& i) { return read_item(doc, e, i); });
    }
  });
}

template <class T, class ReadTop>
ReadResult<T> read_document(std::string_view text, ReadTop&& read_top) {
  auto parsed = json::parse(text, json::ParseOptions{.max_depth = 127});
  if (!parsed) {
    return std::unexpected(parsed.error().to_string());
  }
  const Document doc(text);
  T record{};
  if (auto r = read_top(doc, *parsed, record); !r) {
    return std::unexpected(r.error().to_string());
  }
  return record;
}

}  // namespace

ReadResult<TransferManifest> read_manifest(std::string_view text) {
  return read_document<TransferManifest>(text, [](const Document& doc, const Value& value, TransferManifest& out) {
    static const RecordShape shape{"TransferManifest", manifest_keys, bits({0, 1})};
    return read_record(doc, value, shape, [&](std::size_t field, const Value& v) {
      return field == 0 ? read_string(v, out.format) : read_integer(v, out.version, "u32");
    });
  });
}

ReadResult<TransferProfileArchive> read_profile(std::string_view text) {
  return read_document<TransferProfileArchive>(
      text, [](const Document& doc, const Value& value, TransferProfileArchive& out) {
        static const RecordShape shape{"TransferProfileArchive", profile_keys, bits({0, 3})};
        return read_record(doc, value, shape, [&](std::size_t field, const Value& v) -> Status {
          switch (field) {
            case 0: return read_string(v, out.name);
            case 1:
              return read_optional_record(v, out.layout, [&](const Value& e, TransferLayout& l) {
                return read_deck_record<1>(doc, e, "TransferLayout", l);
              });
            case 2:
              return read_optional_record(v, out.style, [&](const Value& e, TransferStyle& s) {
                return read_deck_record<1>(doc, e, "TransferStyle", s);
              });
            default:
              return read_list(v, out.boards, [&](const Value& e, TransferBoard& b) { return read_board(doc, e, b); });
          }
        });
      });
}

}  // namespace korvel::application::transfer
