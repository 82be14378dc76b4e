#pragma once
// The statements on the `layout` table (conventions: persistence/statement/catalogue.hpp).

#include "domain/entities/deck.hpp"
#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace layout {  // no rows
Sql upsert(const domain::Layout& layout);
}

}  // namespace korvel::persistence::statement
