#pragma once
// Conversions of raw `title`, `icon` and `variable` rows into the values the rest of the system
// uses. Each takes the row's columns in table order as plain values; the key columns that the result
// does not carry (state_id, an icon's position) are left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/result.hpp"
#include "domain/state.hpp"
#include "domain/variable.hpp"

namespace korvel::persistence {

// The `title` row's font, title, align, color and size columns. The align column holds the
// lower-case names ("top", "middle", "bottom"); any other text reads as no alignment, without error.
domain::TitleState title_from_row(std::optional<std::string> font, std::optional<std::string> title,
                                  std::optional<std::string_view> align, std::optional<std::string> color,
                                  std::optional<std::int32_t> size);

// The `icon` row's id, path, version, color, scale and mode columns. A mode other than "stroke",
// "fill" or "original" reads as no mode, without error.
domain::IconState icon_from_row(std::int32_t id, std::string path, std::int32_t version,
                                std::optional<std::string> color, std::optional<std::int32_t> scale,
                                std::optional<std::string_view> mode);

// The `variable` row's columns. Fails with the first unreadable column: a type that is not one of the
// three names ("unknown variable type '<text>'"), then a value text that ScalarValue::parse refuses
// for that type.
domain::Result<domain::Variable> variable_from_row(std::int32_t id, std::string uuid, std::string name,
                                                   std::string_view type, bool persistent, std::string_view value);

}  // namespace korvel::persistence
