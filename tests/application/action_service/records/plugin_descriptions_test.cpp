/*
 * Converts raw plugin sources and events into description records and compares them as whole
 * values. Labels, parameters, fields and operands come through in their order, while the way a
 * source is answered is dropped.
 */
#include "application/action_service/records/plugin_descriptions.hpp"

#include <gtest/gtest.h>

namespace {

using namespace korvel::application::action_service::records;
using korvel::domain::JsonValue;
using korvel::domain::RawEvent;
using korvel::domain::RawEventField;
using korvel::domain::RawSource;
using korvel::domain::RawSourceParam;

TEST(PluginDescriptions, SourceKeepsWhatTheFrontEndShowsAndDropsHowItIsAnswered) {
  const RawSource asked{"scene", "Scene", "string",
                        {{"room", "Room", "select", "rooms"}, {"Ünï", "Ünï", "text", std::nullopt}},
                        JsonValue::parse(R"({"options":"scenes","z":1,"a":2})"), "query", "item"};
  // The copy differs from the first source in resolve and context alone, so equal records prove
  // that neither of them is carried over.
  RawSource pushed = asked;
  pushed.resolve.reset();
  pushed.context = "standalone";

  const auto description = PluginSourceDto::from_source(asked);
  EXPECT_EQ(description, PluginSourceDto::from_source(pushed));

  const PluginSourceDto expected{"scene", "Scene", "string",
                                 {{"room", "Room", "select", "rooms"}, {"Ünï", "Ünï", "text", std::nullopt}},
                                 JsonValue::parse(R"({"options":"scenes","z":1,"a":2})")};
  EXPECT_EQ(description, expected);
  // z stands before a here, an order that a map sorting its members would turn round.
  EXPECT_EQ(description.operand->dump(), R"({"options":"scenes","z":1,"a":2})");  // member order kept

  EXPECT_TRUE(PluginSourceDto::from_source(RawSource{"k", "K", "number", {}, {}, {}, {}}).params.empty());
}

TEST(PluginDescriptions, EventFieldsKeepOrderAndAbsentOperands) {
  // One field has no operand and the other holds true; the absent one must stay absent and not
  // become a JSON null.
  const RawEvent event{"tick", "Tick",
                       {{"count", "Count", "number", std::nullopt}, {"on", "On", "boolean", JsonValue(true)}}};
  const PluginEventDto expected{
      "tick", "Tick", {{"count", "Count", "number", std::nullopt}, {"on", "On", "boolean", JsonValue(true)}}};
  EXPECT_EQ(PluginEventDto::from_event(event), expected);
  EXPECT_TRUE(PluginEventDto::from_event(RawEvent{"e", "E", {}}).fields.empty());
}

}  // namespace
