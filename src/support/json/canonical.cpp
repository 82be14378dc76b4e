#include "support/json/canonical.hpp"

#include <algorithm>

namespace korvel::support::json {

namespace {

bool keys_ascending(const Value::Object& members) {
  return std::adjacent_find(members.begin(), members.end(),
                            [](const Member& a, const Member& b) { return !(a.key < b.key); }) == members.end();
}

void sort_members(Value::Object& members) {
  if (keys_ascending(members)) {
    return;
  }
  // Stable, so that of the members of one key the last in the document stays last and is kept.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) {
      continue;
    }
    if (kept != i) {
      members[kept] = std::move(members[i]);
    }
    ++kept;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
}

}  // namespace

void canonicalize(Value& value) {
  if (value.is_array()) {
    for (auto& element : value.array()) {
      canonicalize(element);
    }
  } else if (value.is_object()) {
    auto& members = value.object();
    sort_members(members);
    for (auto& member : members) {
      canonicalize(member.value);
    }
  }
}

bool is_canonical(const Value& value) {
  if (value.is_array()) {
    return std::all_of(value.array().begin(), value.array().end(), [](const Value& v) { return is_canonical(v); });
  }
  if (value.is_object()) {
    const auto& members = value.object();
    return keys_ascending(members) &&
           std::all_of(members.begin(), members.end(), [](const Member& m) { return is_canonical(m.value); });
  }
  return true;
}

}  // namespace korvel::support::json
