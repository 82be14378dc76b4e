#include "support/json/canonical.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace korvel::support::json {

namespace {

bool keys_ascending(const Value::Object& members) {
  return std::adjacent_find(members.begin(), members.end(),
                            [](const Member& a, const Member& b) { return !(a.key < b.key); }) == members.end();
}

// Objects up to this size are ordered by insertion into a buffer on the stack; larger ones by a
// stable sort of their indices.
constexpr std::size_t small_object = 32;

void sort_members(Value::Object& members) {
  if (keys_ascending(members)) {
    return;
  }
  // The order is found on indices and every member then moved once into its place: sorting the
  // members themselves moves each of them many times, and a member is a key and a whole value.
  // Stable, so that of the members of one key the last in the document stays last and is kept.
  const std::size_t count = members.size();
  std::array<std::uint32_t, small_object> small_order{};
  std::vector<std::uint32_t> large_order;
  std::uint32_t* order = small_order.data();
  if (count > small_object) {
    large_order.resize(count);
    order = large_order.data();
  }
  for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
  const auto before = [&members](std::uint32_t a, std::uint32_t b) { return members[a].key < members[b].key; };
  if (count <= small_object) {
    for (std::size_t i = 1; i < count; ++i) {
      const std::uint32_t next = order[i];
      std::size_t at = i;
      for (; at > 0 && before(next, order[at - 1]); --at) order[at] = order[at - 1];
      order[at] = next;
    }
  } else {
    std::stable_sort(order, order + count, before);
  }
  Value::Object sorted;
  sorted.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && members[order[i + 1]].key == members[order[i]].key) {
      continue;
    }
    sorted.push_back(std::move(members[order[i]]));
  }
  members = std::move(sorted);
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
