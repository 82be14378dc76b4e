#include "persistence/state_document.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "support/json/messages.hpp"
#include "support/json/parse.hpp"
#include "support/json/write.hpp"
#include "support/text/unicode.hpp"

namespace korvel::persistence {
namespace {

namespace json = support::json;
using domain::ColorState;
using domain::IconColorMode;
using domain::IconState;
using domain::StateSnapshot;
using domain::TextAlign;
using domain::TitleState;

constexpr std::array<std::string_view, 3> align_names{"Top", "Middle", "Bottom"};
constexpr std::array<std::string_view, 3> mode_names{"stroke", "fill", "original"};

// ---- writing ---------------------------------------------------------------------------------

// Every member is written, in order: each value is preceded by its own fixed piece of text (the
// separator, the key and the colon), which the form check below expects piece by piece.
class Writer {
 public:
  explicit Writer(std::size_t expected) { out_.reserve(expected); }

  void value(const StateSnapshot& snapshot) {
    piece(R"({"id":)");
    nullable(snapshot.id);
    piece(R"(,"uuid":)");
    nullable(snapshot.uuid);
    piece(R"(,"title":)");
    nullable(snapshot.title);
    piece(R"(,"icon":)");
    nullable(snapshot.icon);
    piece(R"(,"color":)");
    nullable(snapshot.color);
    piece("}");
  }

  std::string take() { return std::move(out_); }

 private:
  void piece(std::string_view text) { out_.append(text); }

  void value(std::int32_t n) {
    const fmt::format_int digits(n);
    out_.append(digits.data(), digits.size());
  }
  void value(const std::string& text) { json::write_string(out_, text); }
  void value(TextAlign align) { json::write_string(out_, align_names[static_cast<std::size_t>(align)]); }
  void value(IconColorMode mode) { json::write_string(out_, mode_names[static_cast<std::size_t>(mode)]); }
  void value(const TitleState& title) {
    piece(R"({"value":)");
    nullable(title.value);
    piece(R"(,"align":)");
    nullable(title.align);
    piece(R"(,"font":)");
    nullable(title.font);
    piece(R"(,"color":)");
    nullable(title.color);
    piece(R"(,"size":)");
    nullable(title.size);
    piece("}");
  }
  void value(const IconState& icon) {
    piece(R"({"id":)");
    nullable(icon.id);
    piece(R"(,"path":)");
    value(icon.path);
    piece(R"(,"version":)");
    value(icon.version);
    piece(R"(,"color":)");
    nullable(icon.color);
    piece(R"(,"scale":)");
    nullable(icon.scale);
    piece(R"(,"mode":)");
    nullable(icon.mode);
    piece("}");
  }
  void value(const ColorState& color) {
    piece(R"({"value":)");
    nullable(color.value);
    piece("}");
  }

  template <class T>
  void nullable(const std::optional<T>& optional) {
    if (optional) {
      value(*optional);
    } else {
      piece("null");
    }
  }

  std::string out_;
};

// ---- reading ---------------------------------------------------------------------------------

template <class T>
using Read = std::expected<T, json::ParseError>;

Read<std::int32_t> read_i32(const json::Value& v) { return v.as_i32(); }

Read<std::string> read_text(const json::Value& v) {
  auto text = v.as_string();
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

// A unit variant by name: "Middle" or {"Middle":null}.
template <class E, std::size_t N>
Read<E> read_variant(const json::Value& v, const std::array<std::string_view, N>& names, std::string_view what) {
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
    return std::unexpected(v.error(json::invalid_type(v, fmt::format("enum {}", what))));
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == tag) return static_cast<E>(i);
  }
  return std::unexpected(v.error(json::unknown_variant(tag, names)));
}

Read<TextAlign> read_align(const json::Value& v) { return read_variant<TextAlign>(v, align_names, "TextAlign"); }
Read<IconColorMode> read_mode(const json::Value& v) {
  return read_variant<IconColorMode>(v, mode_names, "IconColorMode");
}

// Null reads as absent; anything else must be what `read` accepts.
template <class T>
Read<std::optional<T>> read_optional(const json::Value& v, Read<T> (*read)(const json::Value&)) {
  if (v.is_null()) return std::optional<T>{};
  auto value = read(v);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

// One member of a record: its name, whether the record needs it, and how its value is stored.
template <class Record>
struct Field {
  std::string_view name;
  bool required;
  Read<void> (*read)(const json::Value&, Record&);
};

template <auto Member, auto ReadValue>
Read<void> optional_field(const json::Value& v, auto& record) {
  auto value = read_optional(v, ReadValue);
  if (!value) return std::unexpected(std::move(value.error()));
  record.*Member = std::move(*value);
  return {};
}

template <auto Member, auto ReadValue>
Read<void> required_field(const json::Value& v, auto& record) {
  auto value = ReadValue(v);
  if (!value) return std::unexpected(std::move(value.error()));
  record.*Member = std::move(*value);
  return {};
}

template <class Record, std::size_t N>
Read<Record> read_record(const json::Value& v, std::string_view name, const std::array<Field<Record>, N>& fields) {
  Record record{};
  if (v.is_array()) {
    const auto& elements = v.array();
    if (elements.size() != N) {
      return std::unexpected(
          v.error(json::invalid_length(elements.size(), fmt::format("struct {} with {}", name, json::element_count(N)))));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (auto read = fields[i].read(elements[i], record); !read) return std::unexpected(std::move(read.error()));
    }
    return record;
  }
  if (!v.is_object()) {
    return std::unexpected(v.error(json::invalid_type(v, fmt::format("struct {}", name))));
  }
  std::array<bool, N> seen{};
  for (const json::Member& member : v.object()) {
    std::size_t i = 0;
    while (i < N && fields[i].name != member.key) ++i;
    if (i == N) continue;  // not ours: skipped, its value was already checked for well-formedness
    if (seen[i]) {
      return std::unexpected(json::ParseError{json::duplicate_field(member.key), member.key_position});
    }
    seen[i] = true;
    if (auto read = fields[i].read(member.value, record); !read) return std::unexpected(std::move(read.error()));
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) {
      return std::unexpected(v.error(json::missing_field(fields[i].name)));
    }
  }
  return record;
}

Read<TitleState> read_title(const json::Value& v) {
  static constexpr std::array<Field<TitleState>, 5> fields{{
      {"value", false, optional_field<&TitleState::value, read_text>},
      {"align", false, optional_field<&TitleState::align, read_align>},
      {"font", false, optional_field<&TitleState::font, read_text>},
      {"color", false, optional_field<&TitleState::color, read_text>},
      {"size", false, optional_field<&TitleState::size, read_i32>},
  }};
  return read_record(v, "TitleState", fields);
}

Read<IconState> read_icon(const json::Value& v) {
  static constexpr std::array<Field<IconState>, 6> fields{{
      {"id", false, optional_field<&IconState::id, read_i32>},
      {"path", true, required_field<&IconState::path, read_text>},
      {"version", true, required_field<&IconState::version, read_i32>},
      {"color", false, optional_field<&IconState::color, read_text>},
      {"scale", false, optional_field<&IconState::scale, read_i32>},
      {"mode", false, optional_field<&IconState::mode, read_mode>},
  }};
  return read_record(v, "IconState", fields);
}

Read<ColorState> read_color(const json::Value& v) {
  static constexpr std::array<Field<ColorState>, 1> fields{{
      {"value", false, optional_field<&ColorState::value, read_text>},
  }};
  return read_record(v, "ColorState", fields);
}

Read<StateSnapshot> read_snapshot(const json::Value& v) {
  static constexpr std::array<Field<StateSnapshot>, 5> fields{{
      {"id", false, optional_field<&StateSnapshot::id, read_i32>},
      {"uuid", false, optional_field<&StateSnapshot::uuid, read_text>},
      {"title", false, optional_field<&StateSnapshot::title, read_title>},
      {"icon", false, optional_field<&StateSnapshot::icon, read_icon>},
      {"color", false, optional_field<&StateSnapshot::color, read_color>},
  }};
  return read_record(v, "StateSnapshot", fields);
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
    std::optional<std::int32_t> id;
    const bool whole = word("{\"id\":") && nullable_integer(&id) && word(",\"uuid\":") && nullable_text() &&
                       word(",\"title\":") && (null() || title()) && word(",\"icon\":") && (null() || icon()) &&
                       word(",\"color\":") && (null() || color()) && word("}") && cur_ == end_;
    if (!whole || (non_ascii_ && !support::text::is_valid_utf8(text()))) return std::nullopt;
    return id;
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

  bool nullable_integer(std::optional<std::int32_t>* out = nullptr) { return null() || integer(out); }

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

  bool nullable_text() { return null() || text_value(); }

  template <std::size_t N>
  bool nullable_name(const std::array<std::string_view, N>& names) {
    if (null()) return true;
    for (std::string_view name : names) {
      if (end_ - cur_ > static_cast<std::ptrdiff_t>(name.size() + 1) && *cur_ == '"' &&
          std::string_view(cur_ + 1, name.size()) == name && cur_[name.size() + 1] == '"') {
        cur_ += name.size() + 2;
        return true;
      }
    }
    return false;
  }

  bool title() {
    return word("{\"value\":") && nullable_text() && word(",\"align\":") && nullable_name(align_names) &&
           word(",\"font\":") && nullable_text() && word(",\"color\":") && nullable_text() && word(",\"size\":") &&
           nullable_integer() && word("}");
  }

  bool icon() {
    return word("{\"id\":") && nullable_integer() && word(",\"path\":") && text_value() && word(",\"version\":") &&
           integer(nullptr) && word(",\"color\":") && nullable_text() && word(",\"scale\":") && nullable_integer() &&
           word(",\"mode\":") && nullable_name(mode_names) && word("}");
  }

  bool color() { return word("{\"value\":") && nullable_text() && word("}"); }

  const char* begin_;
  const char* cur_;
  const char* end_;
  bool non_ascii_ = false;
};

}  // namespace

domain::Result<std::optional<std::string>> encode_item_state(const std::optional<domain::StateSnapshot>& snapshot) {
  if (!snapshot) return std::optional<std::string>{};
  // Room for every member with its texts unescaped, so that the text is mostly written in one piece.
  std::size_t texts = 0;
  auto add = [&texts](const std::optional<std::string>& text) { texts += text ? text->size() : 0; };
  add(snapshot->uuid);
  if (const auto& title = snapshot->title) {
    add(title->value);
    add(title->font);
    add(title->color);
  }
  if (const auto& icon = snapshot->icon) {
    texts += icon->path.size();
    add(icon->color);
  }
  if (const auto& color = snapshot->color) add(color->value);
  Writer writer(256 + texts);
  writer.value(*snapshot);
  return std::optional<std::string>(writer.take());
}

std::expected<domain::StateSnapshot, json::ParseError> read_item_state(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return read_snapshot(*document);
}

bool reads_back_unchanged(const domain::StateSnapshot& snapshot) {
  auto valid = [](const std::optional<std::string>& text) { return !text || support::text::is_valid_utf8(*text); };
  if (!valid(snapshot.uuid)) return false;
  if (const auto& title = snapshot.title) {
    if (!valid(title->value) || !valid(title->font) || !valid(title->color)) return false;
  }
  if (const auto& icon = snapshot.icon) {
    if (!support::text::is_valid_utf8(icon->path) || !valid(icon->color)) return false;
  }
  if (const auto& color = snapshot.color) {
    if (!valid(color->value)) return false;
  }
  return true;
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
