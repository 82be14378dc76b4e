#pragma once
// Readable failure output for the JSON types in assertions.

#include <ostream>

#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace korvel::support::json {

inline void PrintTo(const Position& p, std::ostream* os) { *os << "line " << p.line << " column " << p.column; }
inline void PrintTo(const Value& v, std::ostream* os) {
  *os << to_text(v, {.member_order = MemberOrder::document});
}

}  // namespace korvel::support::json
