/*
 * Checks how catalog entries become the plugin list shown to the front end. build_plugin_list is
 * given the entries, a status lookup and a connections port, and the first test watches which
 * plugins it asks the port about. The second test skips the list: it builds one PluginDto straight
 * from an entry and a status record and compares its JSON text.
 */
#include "application/services/plugin_list.hpp"

#include <gtest/gtest.h>

#include <map>

namespace korvel::application::services {
namespace {

using domain::PluginStatus;

// Answers one connection for whatever id it is asked about and writes the id down. An entry
// without connections therefore means the port was not asked, or its answer was dropped, and asked
// tells the two apart.
class RecordingConnections final : public domain::PluginConnectionsPort {
 public:
  std::vector<domain::ConnectionEntry> get(std::string_view plugin_id) const override {
    asked.emplace_back(plugin_id);
    return {{"dev-1", "Device", true}};
  }
  bool set(std::string_view, std::vector<domain::ConnectionEntry>) override { return false; }
  bool remove(std::string_view) override { return false; }
  mutable std::vector<std::string> asked;
};

TEST(PluginList, EveryEntryCarriesItsStatusAndOnlyARunningOneItsConnections) {
  std::map<std::string, domain::PluginStatusRecord, std::less<>> statuses{
      {"run", {PluginStatus::Running, std::nullopt, std::nullopt}},
      {"gone", {PluginStatus::Disconnected, std::nullopt, std::nullopt}},
      {"late", {PluginStatus::Error, "HANDSHAKE_TIMEOUT", "no handshake"}}};
  // "idle" has no record, so the lookup hands back a default one, and that entry is expected to
  // come out as Available.
  const PluginStatusLookup status = [&](std::string_view id) {
    const auto found = statuses.find(id);
    return found == statuses.end() ? domain::PluginStatusRecord{} : found->second;
  };
  RecordingConnections connections;
  std::vector<domain::CatalogPlugin> entries{{.name = "idle"}, {.name = "run"}, {.name = "gone"}, {.name = "late"}};
  const auto list = build_plugin_list(entries, status, connections);
  ASSERT_EQ(list.size(), 4u);
  // Four entries but one question: stopped-short plugins such as "gone" and "late" must not reach
  // the port at all.
  EXPECT_EQ(connections.asked, std::vector<std::string>{"run"});
  EXPECT_EQ(list[0].status, PluginStatus::Available);
  EXPECT_TRUE(list[0].connections.empty());
  EXPECT_EQ(list[1].connections.size(), 1u);
  EXPECT_TRUE(list[2].connections.empty());
  EXPECT_EQ(list[3].error_code, "HANDSHAKE_TIMEOUT");
  EXPECT_TRUE(build_plugin_list({}, status, connections).empty());
}

// The whole dumped text is compared, so a moved key fails as surely as a wrong value. The entry's
// folder and main do not appear in it.
TEST(PluginList, TheFrontEndRecordHasItsKeysInOrderAndErrorsOnlyWhenPresent) {
  domain::CatalogPlugin entry{.name = "deck",
                              .title = "Deck",
                              .version = "1.0.0",
                              .description = "D",
                              .actions = {{.name = "Go", .type = "go", .produces = {{"k", "K", "string"}}, .standalone = true}},
                              .sources = {{.key = "s", .name = "S", .type = "number", .params = {{"p", "P", "text", std::nullopt}}}},
                              .events = {{.type = "e", .name = "E", .fields = {{"f", "F", "boolean", std::nullopt}}}},
                              .folder = "deck",
                              .main = "index.js",
                              .icon = "deck/icon.png",
                              .navigation = true,
                              .origin = domain::PackageOrigin::Linked};
  // The record has a code but no message, so errorCode is written and no message key follows,
  // whereas other absent values such as editor are written as null. The code is kept although the
  // status is Stopped.
  const auto dto = PluginDto::from_catalog_plugin(entry, {PluginStatus::Stopped, "CODE", std::nullopt}, {});
  EXPECT_EQ(dto.to_json().dump(),
            R"({"name":"deck","title":"Deck","version":"1.0.0","description":"D",)"
            R"("actions":[{"name":"Go","type":"go","editor":null,"icon":null,"produces":[{"key":"k","name":"K","type":"string"}],"context":"standalone"}],)"
            R"("sources":[{"key":"s","name":"S","type":"number","params":[{"key":"p","name":"P","editor":"text","options":null}],"operand":null}],)"
            R"("events":[{"type":"e","name":"E","fields":[{"key":"f","name":"F","type":"boolean","operand":null}]}],)"
            R"("icon":"deck/icon.png","editor":null,"editorPlacement":"navigation","origin":"linked","status":"stopped",)"
            R"("connections":[],"errorCode":"CODE"})");
}

}  // namespace
}  // namespace korvel::application::services
