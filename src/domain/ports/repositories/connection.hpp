#pragma once
// The database connection a repository operation runs on. The domain only passes it through: the
// caller got it from the pool (a read) or from the writer inside a write transaction, and the
// repository implementation is the only code that looks inside.

namespace korvel::persistence::sqlite {
class Connection;
}

namespace korvel::domain {

using DbConnection = persistence::sqlite::Connection;

}  // namespace korvel::domain
