#pragma once
// Writing an imported profile archive: the profile transfer writes every row of the archive (the
// profile with its layout, style, boards, pages, items and their action lists) and copies its asset
// files, all on the transaction's connection. The import is all or nothing: any failure rolls every
// row back, so no half-imported profile remains.

#include <functional>

#include "domain/imported_profile.hpp"
#include "domain/ports/repositories/connection.hpp"
#include "domain/result.hpp"
#include "persistence/pool.hpp"

namespace korvel::persistence::transactions {

// The transfer's writer of one parsed archive, bound to its contents and its asset folder.
using ImportedProfileWriter = std::function<domain::Result<domain::ImportedProfile>(domain::DbConnection&)>;

domain::Result<domain::ImportedProfile> import_profile_tx(const DbWriter& writer, const ImportedProfileWriter& write);

}  // namespace korvel::persistence::transactions
