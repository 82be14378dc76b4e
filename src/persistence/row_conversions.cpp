/*
 * Turns column values into domain records, with two levels of strictness. Titles and icons
 * tolerate an unknown alignment or colour mode name and leave that field empty, so the rest can
 * still be shown. A variable has no use without its type and value, so there a text that does not
 * parse is returned as an error.
 */
#include "persistence/row_conversions.hpp"

#include <utility>

#include "domain/enumerations.hpp"

namespace korvel::persistence {
namespace {

// An unreadable stored name shows as nothing rather than failing the whole state.
template <class E>
std::optional<E> lenient(std::optional<std::string_view> text,
                         std::expected<E, std::string> (*from_str)(std::string_view)) {
  // A null column and an unknown name both end as nullopt, so the caller cannot tell them apart.
  if (!text) return std::nullopt;
  auto parsed = from_str(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

// The font comes first here but the title text comes first in TitleState, so the fields are set by
// name.
domain::TitleState title_from_row(std::optional<std::string> font, std::optional<std::string> title,
                                  std::optional<std::string_view> align, std::optional<std::string> color,
                                  std::optional<std::int32_t> size) {
  return domain::TitleState{
      .value = std::move(title),
      .align = lenient(align, domain::text_align_from_str),
      .font = std::move(font),
      .color = std::move(color),
      .size = size,
  };
}

// Cannot fail: `mode` is the only text that is parsed, and that is done leniently.
domain::IconState icon_from_row(std::int32_t id, std::string path, std::int32_t version,
                                std::optional<std::string> color, std::optional<std::int32_t> scale,
                                std::optional<std::string_view> mode) {
  return domain::IconState{
      .id = id,
      .path = std::move(path),
      .version = version,
      .color = std::move(color),
      .scale = scale,
      .mode = lenient(mode, domain::icon_color_mode_from_str),
  };
}

domain::Result<domain::Variable> variable_from_row(std::int32_t id, std::string uuid, std::string name,
                                                   std::string_view type, bool persistent, std::string_view value) {
  // The type has to be parsed first because it decides how the value text is read. If it fails,
  // the value is not looked at.
  auto parsed_type = domain::variable_type_from_str(type);
  if (!parsed_type) return std::unexpected(std::move(parsed_type.error()));
  auto parsed_value = domain::ScalarValue::parse(*parsed_type, value);
  if (!parsed_value) return std::unexpected(std::move(parsed_value.error()));
  return domain::Variable{
      .id = id,
      .uuid = std::move(uuid),
      .name = std::move(name),
      .type = *parsed_type,
      .persistent = persistent,
      .value = std::move(*parsed_value),
  };
}

}  // namespace korvel::persistence
