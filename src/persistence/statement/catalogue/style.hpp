#pragma once
// The statements on the `style` table (conventions: persistence/statement/catalogue.hpp).

#include "domain/entities/deck.hpp"
#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace style {  // no rows
Sql upsert(const domain::Style& style);
}

}  // namespace korvel::persistence::statement
