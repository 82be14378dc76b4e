#pragma once
// For each plugin, the outside connections it reports (devices or services it is connected to),
// shown in the desktop window. One store per process.

#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvel::domain {

// One connection of a plugin's connection snapshot, kept as the plugin reported it.
struct ConnectionEntry {
  std::string id{};
  std::string title{};
  bool connected = false;
  friend bool operator==(const ConnectionEntry&, const ConnectionEntry&) = default;
};

class ExternalConnectionStore {
 public:
  ExternalConnectionStore() = default;
  ExternalConnectionStore(const ExternalConnectionStore&) = delete;
  ExternalConnectionStore& operator=(const ExternalConnectionStore&) = delete;

  // A copy of the plugin's list; empty when it has none.
  std::vector<ConnectionEntry> get(std::string_view plugin_id) const;
  // Replaces the plugin's list (an empty list removes it) and reports whether anything changed:
  // false only when the stored list holds the same entries in the same order.
  bool set(std::string_view plugin_id, std::vector<ConnectionEntry> entries);
  // Removes the plugin's list; reports whether there was one.
  bool remove(std::string_view plugin_id);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::vector<ConnectionEntry>, Hash, std::equal_to<>> lists_;
};

}  // namespace korvel::domain
