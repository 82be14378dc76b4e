#pragma once
// The desktop settings file, as far as the development links and the usage state are concerned:
// both package kinds' links are stored together under "developmentLinks", the usage reporter's
// state under "analytics".

#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "domain/json_value.hpp"
#include "domain/result.hpp"
#include "domain/usage_record.hpp"

namespace korvel::domain {

struct PluginDevelopmentLinkRecord {
  std::string package_id{};
  std::string source_path{};
  // The folder the plugin is built into.
  std::string built_path{};

  friend bool operator==(const PluginDevelopmentLinkRecord&, const PluginDevelopmentLinkRecord&) = default;
};

// Carried through untouched by the plugin side; kept as stored so a plugin save never rewrites it.
struct IconsetDevelopmentLinkRecord {
  JsonValue value{};

  friend bool operator==(const IconsetDevelopmentLinkRecord&, const IconsetDevelopmentLinkRecord&) = default;
};

struct DevelopmentLinksRecord {
  std::vector<PluginDevelopmentLinkRecord> plugins{};
  std::vector<IconsetDevelopmentLinkRecord> iconsets{};

  friend bool operator==(const DevelopmentLinksRecord&, const DevelopmentLinksRecord&) = default;
};

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // Nothing when the key is absent; a value that cannot be read is logged by the store and also
  // gives nothing.
  virtual std::optional<DevelopmentLinksRecord> read_development_links() const = 0;
  // Writes the whole record and saves the store.
  virtual Result<void> write_development_links(DevelopmentLinksRecord record) = 0;

  // Read, replace one list, write back, all under one lock, so a plugin save and an iconset save at
  // the same time never lose each other's list. Nothing stored counts as two empty lists. A store
  // that has a lock of its own for every read-modify-write takes these over and uses that lock;
  // the ones here hold a process-wide lock of their own.
  virtual Result<void> update_plugin_links(std::vector<PluginDevelopmentLinkRecord> plugins);
  virtual Result<void> update_iconset_links(std::vector<IconsetDevelopmentLinkRecord> iconsets);

  // Nothing when "analytics" is absent; a value that cannot be read is logged by the store and also
  // gives nothing.
  virtual std::optional<AnalyticsRecord> read_analytics() const = 0;
  // Writes the whole record under "analytics" and saves the store.
  virtual Result<void> store_analytics(AnalyticsRecord record) = 0;

  // Read (the default record when nothing readable is stored), change in place, write back: under
  // one lock with the link updates, so two changes of different members made at the same time both
  // stay. A store with a lock of its own takes this over, as with the links.
  virtual Result<void> write_analytics(const std::function<void(AnalyticsRecord&)>& change);
};

}  // namespace korvel::domain
