#include "persistence/state_document.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "domain/state_records.hpp"
#include "support/json/messages.hpp"
#include "support/json/parse.hpp"
#include "support/json/write.hpp"
#include "support/text/unicode.hpp"

namespace korvel::persistence {
namespace {

namespace json = support::json;
using domain::StateSnapshot;

// The document's records are the domain's (domain/state_records.hpp), with the alignment spelled
// with a capital.
constexpr json::Spelling spelling = json::Spelling::capitalised;

template <class E>
constexpr const auto& names_of() {
  return json::spelled_names<spelling, E>();
}

// The names the document's reader gives its records and enumerations in its errors: the domain's.
template <class T>
constexpr std::string_view document_name = "";
template <>
constexpr std::string_view document_name<StateSnapshot> = "StateSnapshot";
template <>
constexpr std::string_view document_name<domain::TitleState> = "TitleState";
template <>
constexpr std::string_view document_name<domain::IconState> = "IconState";
template <>
constexpr std::string_view document_name<domain::ColorState> = "ColorState";
template <>
constexpr std::string_view document_name<domain::TextAlign> = "TextAlign";
template <>
constexpr std::string_view document_name<domain::IconColorMode> = "IconColorMode";

template <json::RecordType R>
constexpr auto fields_of() {
  return json::RecordTraits<R>::fields();
}

template <json::RecordType R>
constexpr std::size_t field_count = std::tuple_size_v<decltype(fields_of<R>())>;

// ---- writing ---------------------------------------------------------------------------------

// Every member is written, in its described order, absent values as null; each value is preceded by
// its separator, its key and the colon, which the form check below expects in the same order.
class Writer {
 public:
  explicit Writer(std::size_t expected) { out_.reserve(expected); }

  template <json::RecordType R>
  void value(const R& record) {
    static constexpr auto fields = fields_of<R>();
    char separator = '{';
    std::apply([&](const auto&... field) { (member(separator, field.key, record.*(field.member)), ...); }, fields);
    out_ += '}';
  }

  std::string take() { return std::move(out_); }

 private:
  template <class T>
  void member(char& separator, std::string_view key, const T& member_value) {
    out_ += separator;
    separator = ',';
    out_ += '"';
    out_.append(key);
    out_.append("\":");
    value(member_value);
  }

  void value(std::int32_t n) {
    const fmt::format_int digits(n);
    out_.append(digits.data(), digits.size());
  }
  void value(const std::string& text) { json::write_string(out_, text); }
  template <json::EnumType E>
  void value(E name) {
    json::write_string(out_, names_of<E>()[static_cast<std::size_t>(name)]);
  }
  template <class T>
  void value(const std::optional<T>& optional) {
    if (optional) {
      value(*optional);
    } else {
      out_.append("null");
    }
  }

  std::string out_;
};

// ---- reading ---------------------------------------------------------------------------------

template <class T>
using Read = std::expected<T, json::ParseError>;

Read<void> read_value(const json::Value& v, std::int32_t& out) {
  auto n = v.as_i32();
  if (!n) return std::unexpected(std::move(n.error()));
  out = *n;
  return {};
}

Read<void> read_value(const json::Value& v, std::string& out) {
  auto text = v.as_string();
  if (!text) return std::unexpected(std::move(text.error()));
  out = std::string(*text);
  return {};
}

// A unit variant by name: "Middle" or {"Middle":null}.
template <json::EnumType E>
Read<void> read_value(const json::Value& v, E& out) {
  static constexpr const auto& names = names_of<E>();
  std::string_view tag;
  if (v.is_string()) {
    tag = v.string();
  } else if (v.is_object()) {
    const auto& members = v.object();
    if (members.size() != 1) {
      return std::unexpected(v.error(json::invalid_value(v, "map with a single key")));
    }
    if (!members.front().value.is_null()) {
      return std::unexpected(members.front().value.error(json::invalid_type(members.front().value, "unit variant")));
    }
    tag = members.front().key;
  } else {
    return std::unexpected(v.error(json::invalid_type(v, fmt::format("enum {}", document_name<E>))));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == tag) {
      out = static_cast<E>(i);
      return {};
    }
  }
  return std::unexpected(v.error(json::unknown_variant(tag, names)));
}

template <json::RecordType R>
Read<void> read_value(const json::Value& v, R& out);

// Null reads as absent; anything else must be what the member's type accepts.
template <class T>
Read<void> read_value(const json::Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto read = read_value(v, value); !read) return read;
  out = std::move(value);
  return {};
}

// Reads the value into the record's member at `index`.
template <class R>
Read<void> read_member(const json::Value& v, R& record, std::size_t index) {
  static constexpr auto fields = fields_of<R>();
  Read<void> read;
  json::visit_field(fields, index, [&](const auto& field) { read = read_value(v, record.*(field.member)); });
  return read;
}

template <json::RecordType R>
Read<void> read_value(const json::Value& v, R& record) {
  constexpr std::size_t n = field_count<R>;
  static constexpr auto keys = json::field_keys(fields_of<R>());
  static constexpr auto presences = json::field_presences(fields_of<R>());
  record = R{};
  if (v.is_array()) {
    const auto& elements = v.array();
    if (elements.size() != n) {
      return std::unexpected(v.error(json::invalid_length(
          elements.size(), fmt::format("struct {} with {}", document_name<R>, json::element_count(n)))));
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (auto read = read_member(elements[i], record, i); !read) return read;
    }
    return {};
  }
  if (!v.is_object()) {
    return std::unexpected(v.error(json::invalid_type(v, fmt::format("struct {}", document_name<R>))));
  }
  std::array<bool, n> seen{};
  for (const json::Member& member : v.object()) {
    std::size_t i = 0;
    while (i < n && keys[i] != member.key) ++i;
    if (i == n) continue;  // not ours: skipped, its value was already checked for well-formedness
    if (seen[i]) {
      return std::unexpected(json::ParseError{json::duplicate_field(member.key), member.key_position});
    }
    seen[i] = true;
    if (auto read = read_member(member.value, record, i); !read) return read;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (presences[i] == json::Presence::required && !seen[i]) {
      return std::unexpected(v.error(json::missing_field(keys[i])));
    }
  }
  return {};
}

// ---- the texts a snapshot holds --------------------------------------------------------------

// Calls `on_text` with every text the record holds, nested records' included.
template <json::RecordType R, class F>
void for_each_text(const R& record, F& on_text);
template <class F>
void for_each_text(const std::string& text, F& on_text) {
  on_text(text);
}
template <class T, class F>
  requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
void for_each_text(const T&, F&) {}
template <class T, class F>
void for_each_text(const std::optional<T>& optional, F& on_text) {
  if (optional) for_each_text(*optional, on_text);
}
template <json::RecordType R, class F>
void for_each_text(const R& record, F& on_text) {
  static constexpr auto fields = fields_of<R>();
  std::apply([&](const auto&... field) { (for_each_text(record.*(field.member), on_text), ...); }, fields);
}

// ---- checking our own form in place -------------------------------------------------------------

// Walks a text in exactly the form Writer produces and stops at the first byte that differs. What it
// accepts the reader accepts too, with the same values: the members are all there, once, in order;
// every value is of its member's kind; texts are well-formed; integers fit 32 bits. Anything else
// (white space, other member orders, the array form, "-0", a \u escape of a surrogate) is left to
// the reader.
class FormCheck {
 public:
  explicit FormCheck(std::string_view text)
      : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

  // The snapshot's id when the whole text is in the form.
  std::optional<std::optional<std::int32_t>> state_id() {
    const bool whole = record<StateSnapshot>() && cur_ == end_;
    if (!whole || (non_ascii_ && !support::text::is_valid_utf8(text()))) return std::nullopt;
    return id_;
  }

 private:
  std::string_view text() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }

  // A literal, whose length is known here so that the comparison is a few loads.
  template <std::size_t N>
  bool word(const char (&expected)[N]) {
    constexpr std::size_t size = N - 1;
    if (static_cast<std::size_t>(end_ - cur_) < size || std::memcmp(cur_, expected, size) != 0) {
      return false;
    }
    cur_ += size;
    return true;
  }

  bool null() { return word("null"); }

  // -?(0|[1-9][0-9]*) within 32 bits, "-0" aside.
  bool integer(std::optional<std::int32_t>* out) {
    const bool negative = cur_ != end_ && *cur_ == '-';
    if (negative) ++cur_;
    const char* digits = cur_;
    std::int64_t value = 0;
    while (cur_ != end_ && *cur_ >= '0' && *cur_ <= '9' && cur_ - digits < 11) {
      value = value * 10 + (*cur_ - '0');
      ++cur_;
    }
    const auto count = cur_ - digits;
    if (count == 0 || (cur_ != end_ && *cur_ >= '0' && *cur_ <= '9') || (*digits == '0' && (count > 1 || negative))) {
      return false;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
      return false;
    }
    if (out != nullptr) *out = static_cast<std::int32_t>(value);
    return true;
  }


  // A quoted text: unescaped bytes from U+0020 up (the non-ASCII ones checked as UTF-8 once, at the
  // end), the one-letter escapes, and \u escapes of anything but a surrogate.
  bool text_value() {
    if (!word("\"")) return false;
    while (cur_ != end_) {
      const auto c = static_cast<unsigned char>(*cur_++);
      if (plain_ascii[c]) continue;
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        non_ascii_ = true;
      } else if (!escape()) {  // a backslash
        return false;
      }
    }
    return false;
  }

  // The bytes a text holds as they are and that need no further look: ASCII from U+0020 up but
  // for the quote and the backslash.
  static constexpr std::array<bool, 256> plain_ascii = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
  }();

  // After a backslash.
  bool escape() {
    if (cur_ == end_) return false;
    const char c = *cur_++;
    if (std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos) return true;
    if (c != 'u' || end_ - cur_ < 4) return false;
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = *cur_++;
      const int digit = h >= '0' && h <= '9'   ? h - '0'
                        : h >= 'a' && h <= 'f' ? h - 'a' + 10
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit < 0xD800 || unit > 0xDFFF;
  }


  // A name of the enumeration as the document spells it.
  template <json::EnumType E>
  bool name() {
    for (std::string_view name : names_of<E>()) {
      if (end_ - cur_ > static_cast<std::ptrdiff_t>(name.size() + 1) && *cur_ == '"' &&
          std::string_view(cur_ + 1, name.size()) == name && cur_[name.size() + 1] == '"') {
        cur_ += name.size() + 2;
        return true;
      }
    }
    return false;
  }

  // The separator (or the opening brace), the quoted key and the colon.
  bool key(char separator, std::string_view key) {
    const std::size_t size = key.size() + 4;
    if (static_cast<std::size_t>(end_ - cur_) < size || cur_[0] != separator || cur_[1] != '"' ||
        std::memcmp(cur_ + 2, key.data(), key.size()) != 0 || cur_[key.size() + 2] != '"' ||
        cur_[key.size() + 3] != ':') {
      return false;
    }
    cur_ += size;
    return true;
  }

  template <class T>
  bool value(std::type_identity<T>) {
    if constexpr (std::is_same_v<T, std::int32_t>) {
      return integer(nullptr);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return text_value();
    } else if constexpr (json::EnumType<T>) {
      return name<T>();
    } else {
      return record<T>();
    }
  }
  template <class T>
  bool value(std::type_identity<std::optional<T>>) {
    return null() || value(std::type_identity<T>{});
  }

  // Every member in its described order; the snapshot's id is kept.
  template <json::RecordType R>
  bool record() {
    static constexpr auto fields = fields_of<R>();
    char separator = '{';
    auto member = [&](const auto& field) {
      using M = std::remove_cvref_t<decltype(std::declval<const R&>().*(field.member))>;
      const char at = std::exchange(separator, ',');
      if (!key(at, field.key)) return false;
      if constexpr (std::is_same_v<R, StateSnapshot> && std::is_same_v<M, std::optional<std::int32_t>>) {
        if (field.member == &StateSnapshot::id) return null() || integer(&id_);
      }
      return value(std::type_identity<M>{});
    };
    return std::apply([&](const auto&... field) { return (member(field) && ...); }, fields) && word("}");
  }

  const char* begin_;
  const char* cur_;
  const char* end_;
  bool non_ascii_ = false;
  std::optional<std::int32_t> id_;
};

}  // namespace

domain::Result<std::optional<std::string>> encode_item_state(const std::optional<domain::StateSnapshot>& snapshot) {
  if (!snapshot) return std::optional<std::string>{};
  // Room for every member with its texts unescaped, so that the text is mostly written in one piece.
  std::size_t texts = 0;
  auto add = [&texts](const std::string& text) { texts += text.size(); };
  for_each_text(*snapshot, add);
  Writer writer(256 + texts);
  writer.value(*snapshot);
  return std::optional<std::string>(writer.take());
}

std::expected<domain::StateSnapshot, json::ParseError> read_item_state(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(std::move(document.error()));
  StateSnapshot snapshot;
  if (auto read = read_value(*document, snapshot); !read) return std::unexpected(std::move(read.error()));
  return snapshot;
}

bool reads_back_unchanged(const domain::StateSnapshot& snapshot) {
  bool valid = true;
  auto check = [&valid](const std::string& text) { valid = valid && support::text::is_valid_utf8(text); };
  for_each_text(snapshot, check);
  return valid;
}

std::optional<domain::StateSnapshot> decode_item_state(std::optional<std::string_view> column) {
  if (!column) return std::nullopt;
  auto snapshot = read_item_state(*column);
  if (!snapshot) return domain::StateSnapshot{};
  return std::move(*snapshot);
}

std::optional<std::int32_t> stored_state_id(std::optional<std::string_view> column) {
  if (!column) return std::nullopt;
  // The reader refuses a text over its size limit, however well-formed.
  if (column->size() <= json::ParseOptions{}.max_size) {
    if (auto id = FormCheck(*column).state_id()) return *id;
  }
  auto snapshot = read_item_state(*column);
  return snapshot ? snapshot->id : std::nullopt;
}

}  // namespace korvel::persistence
