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

// The members a document holds of a record: the deck's layout and style leave out their first
// member, the owning profile, which an archive does not carry.
template <class R>
constexpr auto record_fields() {
  constexpr auto fields = json::RecordTraits<R>::fields();
  if constexpr (std::is_same_v<R, domain::Layout> || std::is_same_v<R, domain::Style>) {
    static_assert(std::get<0>(fields).key == "profileId");
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::make_tuple(std::get<I + 1>(fields)...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(fields)> - 1>{});
  } else {
    return fields;
  }
}

template <class T>
struct is_list : std::false_type {};
template <class T>
struct is_list<std::vector<T>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class T, class C>
struct is_map<std::map<std::string, T, C>> : std::true_type {};

template <class T>
Value to_value(const T& value);

template <class R>
Value record_value(const R& record) {
  static constexpr auto fields = record_fields<R>();
  // Moved in member by member: an initializer list would copy each member's whole subtree, once for
  // every level above it.
  Value::Object out;
  out.reserve(std::tuple_size_v<decltype(fields)>);
  std::apply(
      [&](const auto&... field) {
        (out.push_back(member(std::string(field.key), to_value(record.*(field.member)))), ...);
      },
      fields);
  return Value(std::move(out));
}

// Every key of a record in its described order, null for what is absent; lists as arrays, maps as
// objects in key order, enumerations by their name.
template <class T>
Value to_value(const T& value) {
  if constexpr (json::RecordType<T>) {
    return record_value(value);
  } else if constexpr (json::EnumType<T>) {
    return Value(std::string(json::EnumTraits<T>::names[static_cast<std::size_t>(value)]));
  } else if constexpr (json::is_optional<T>::value) {
    return value ? to_value(*value) : Value(nullptr);
  } else if constexpr (is_map<T>::value) {
    Value::Object out;
    for (const auto& [key, item] : value) {
      out.push_back(member(key, to_value(item)));
    }
    return Value(std::move(out));
  } else if constexpr (is_list<T>::value) {
    Value::Array out;
    out.reserve(value.size());
    for (const auto& item : value) {
      out.push_back(to_value(item));
    }
    return Value(std::move(out));
  } else {
    return Value(value);
  }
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

std::string write_manifest(const TransferManifest& manifest) { return pretty_text(to_value(manifest)); }

std::string write_profile(const TransferProfileArchive& archive) { return pretty_text(to_value(archive)); }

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

Status read_bool(const Value& value, bool& out) {
  if (!value.is_boolean()) {
    return std::unexpected(type_error(value, "a boolean"));
  }
  out = value.boolean();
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
Status read_align(const Document& doc, const Value& value, domain::TextAlign& out) {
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

// The names the documents' faults give the deck's records.
template <class R>
constexpr std::string_view record_name = json::RecordTraits<R>::name;
template <>
constexpr std::string_view record_name<domain::Layout> = "TransferLayout";
template <>
constexpr std::string_view record_name<domain::Style> = "TransferStyle";
template <>
constexpr std::string_view record_name<domain::TitleState> = "TransferTitle";
template <>
constexpr std::string_view record_name<domain::ColorState> = "TransferColor";

// Bit i: the object form must give field i.
template <class Fields>
constexpr std::uint32_t required_members(const Fields& fields) {
  std::uint32_t bits = 0;
  const auto presences = json::field_presences(fields);
  for (std::size_t i = 0; i < presences.size(); ++i) {
    if (presences[i] == json::Presence::required) {
      bits |= std::uint32_t{1} << i;
    }
  }
  return bits;
}

template <class T>
Status read_value(const Document& doc, const Value& value, T& out);

template <class R>
Status read_record_value(const Document& doc, const Value& value, R& out) {
  static constexpr auto fields = record_fields<R>();
  static_assert(std::tuple_size_v<decltype(fields)> <= 32);
  static constexpr auto keys = json::field_keys(fields);
  static constexpr RecordShape shape{record_name<R>, keys, required_members(fields)};
  return read_record(doc, value, shape, [&](std::size_t index, const Value& v) {
    Status status;
    json::visit_field(fields, index, [&](const auto& field) { status = read_value(doc, v, out.*(field.member)); });
    return status;
  });
}

// A value of the member's type: null gives an optional member none; lists and maps read their
// elements in order (a key given twice in a map keeps its later value); records their members.
template <class T>
Status read_value(const Document& doc, const Value& value, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return read_string(value, out);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return read_integer(value, out, "i32");
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_integer(value, out, "u32");
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value, out);
  } else if constexpr (std::is_same_v<T, domain::TextAlign>) {
    return read_align(doc, value, out);
  } else if constexpr (json::is_optional<T>::value) {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (auto r = read_value(doc, value, inner); !r) {
      return r;
    }
    out = std::move(inner);
    return {};
  } else if constexpr (is_list<T>::value) {
    if (!value.is_array()) {
      return std::unexpected(type_error(value, "a sequence"));
    }
    out.clear();
    out.reserve(value.array().size());
    for (const Value& element : value.array()) {
      typename T::value_type item{};
      if (auto r = read_value(doc, element, item); !r) {
        return r;
      }
      out.push_back(std::move(item));
    }
    return {};
  } else if constexpr (is_map<T>::value) {
    if (!value.is_object()) {
      return std::unexpected(type_error(value, "a map"));
    }
    out.clear();
    for (const Member& entry : value.object()) {
      typename T::mapped_type item{};
      if (auto r = read_value(doc, entry.value, item); !r) {
        return r;
      }
      out[entry.key] = std::move(item);
    }
    return {};
  } else {
    static_assert(json::RecordType<T>);
    return read_record_value(doc, value, out);
  }
}

template <class T>
ReadResult<T> read_document(std::string_view text) {
  auto parsed = json::parse(text, json::ParseOptions{.max_depth = 127});
  if (!parsed) {
    return std::unexpected(parsed.error().to_string());
  }
  const Document doc(text);
  T record{};
  if (auto r = read_value(doc, *parsed, record); !r) {
    return std::unexpected(r.error().to_string());
  }
  return record;
}

}  // namespace

ReadResult<TransferManifest> read_manifest(std::string_view text) { return read_document<TransferManifest>(text); }

ReadResult<TransferProfileArchive> read_profile(std::string_view text) {
  return read_document<TransferProfileArchive>(text);
}

}  // namespace korvel::application::transfer
