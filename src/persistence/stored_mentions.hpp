#pragma once
// Whether anything stored may still name a file: the settings of actions (items', routines' and
// events' alike, plugin actions among them) and of plugins, events and their sources, the icons of
// states and boards and the pictures of styles, searched as plain text.

#include <string_view>

#include "domain/ports/repositories/connection.hpp"
#include "domain/result.hpp"

namespace korvel::persistence {

// True when one of those texts holds `text` as it stands or as a JSON string writes it (a quote, a
// backslash or a control character escaped).
domain::Result<bool> stored_text_mentions(domain::DbConnection& db, std::string_view text);

}  // namespace korvel::persistence
