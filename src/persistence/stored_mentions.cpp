#include "persistence/stored_mentions.hpp"

#include <string>

#include "persistence/errors.hpp"
#include "persistence/sqlite/connection.hpp"
#include "persistence/sqlite/statement.hpp"
#include "support/json/write.hpp"

namespace korvel::persistence {
namespace {

// The text as it stands inside a JSON string: settings are stored as JSON documents, written with
// the escapes that every writer of them uses (the window's, the plugins' and the import's own): a
// backslash before `"` and `\`, \b \t \n \f \r, and \u00xx for the other control characters.
std::string json_escaped(std::string_view text) {
  std::string literal;
  support::json::write_string(literal, text);
  return literal.substr(1, literal.size() - 2);
}

constexpr std::string_view mentions_sql = R"sql(
SELECT EXISTS (SELECT 1 FROM "action" WHERE instr("settings", ?1) > 0 OR instr("settings", ?2) > 0)
    OR EXISTS (SELECT 1 FROM "plugin" WHERE instr("settings", ?1) > 0 OR instr("settings", ?2) > 0)
    OR EXISTS (SELECT 1 FROM "event" WHERE instr("settings", ?1) > 0 OR instr("settings", ?2) > 0)
    OR EXISTS (SELECT 1 FROM "event_source" WHERE instr("settings", ?1) > 0 OR instr("settings", ?2) > 0)
    OR EXISTS (SELECT 1 FROM "routine" WHERE instr("settings", ?1) > 0 OR instr("settings", ?2) > 0)
    OR EXISTS (SELECT 1 FROM "icon" WHERE instr("path", ?1) > 0)
    OR EXISTS (SELECT 1 FROM "board" WHERE instr("icon", ?1) > 0)
    OR EXISTS (SELECT 1 FROM "style" WHERE instr("item_background_image", ?1) > 0 OR instr("background_image", ?1) > 0)
)sql";

}  // namespace

domain::Result<bool> stored_text_mentions(domain::DbConnection& db, std::string_view text) {
  auto statement = db.prepare(mentions_sql);
  if (!statement) return std::unexpected(infrastructure_error(statement.error()));
  const std::string escaped = json_escaped(text);
  if (auto bound = statement->bind_all(text, std::string_view(escaped)); !bound) {
    return std::unexpected(infrastructure_error(bound.error()));
  }
  auto row = statement->fetch_one<bool>();
  if (!row) return std::unexpected(infrastructure_error(row.error()));
  return std::get<0>(*row);
}

}  // namespace korvel::persistence
