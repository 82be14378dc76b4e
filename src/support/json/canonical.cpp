#include "support/json/canonical.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::support::json {

namespace {

// Byte order of keys, as std::string's: most keys of one object differ in their first byte, which
// settles them without a call into the library's comparison.
bool key_before(const std::string& a, const std::string& b) {
  if (!a.empty() && !b.empty() && a.front() != b.front()) {
    return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
  }
  return a < b;
}

bool keys_ascending(const Value::Object& members) {
  return std::adjacent_find(members.begin(), members.end(),
                            [](const Member& a, const Member& b) { return !key_before(a.key, b.key); }) ==
         members.end();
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
  const auto before = [&members](std::uint32_t a, std::uint32_t b) { return key_before(members[a].key, members[b].key); };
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
  bool repeated = false;
  for (std::size_t i = 0; i + 1 < count && !repeated; ++i) repeated = members[order[i + 1]].key == members[order[i]].key;
  if (repeated) {
    // Of the members of one key only the last is kept: they are gathered into a new list.
    Value::Object sorted;
    sorted.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (i + 1 < count && members[order[i + 1]].key == members[order[i]].key) {
        continue;
      }
      sorted.push_back(std::move(members[order[i]]));
    }
    members = std::move(sorted);
    return;
  }
  // Every key once (nearly every object): each member goes straight to its place, one cycle of the
  // order at a time, in the list it is in. order[i] is the member that belongs at i, and becomes i
  // once that place is filled.
  for (std::size_t start = 0; start < count; ++start) {
    if (order[start] == start) continue;
    Member held = std::move(members[start]);
    std::size_t at = start;
    for (;;) {
      const std::size_t from = order[at];
      order[at] = static_cast<std::uint32_t>(at);
      if (from == start) {
        members[at] = std::move(held);
        break;
      }
      members[at] = std::move(members[from]);
      at = from;
    }
  }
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
