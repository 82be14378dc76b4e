/*
 * Checks the exact text of the messages sent to clients, plugins and editors. Most tests build
 * messages in code, call to_json and compare the whole string, so member order, explicit nulls and
 * escaping are all fixed. One test holds the settings response equal across the three channels,
 * and the last checks that to_json gives no text for a number JSON cannot hold. Carried values are
 * built with carried(), except where no JSON text for them exists.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "helpers.hpp"
#include "server/messages/client_outbound.hpp"
#include "server/messages/plugin_outbound.hpp"

namespace {

using namespace korvel::server::messages;
using korvel::server::messages::test_frames::carried;
using C = ClientOutboundEvent;

// The event goes straight into the envelope's alternative: moved through a temporary Event, GCC 12
// warns that parts of that temporary might be read uninitialized.
ClientOutboundMessage to_client(ClientOutboundEvent e) {
  // The alternative is chosen by position, so Event has to remain the first one in the variant;
  // reordering the alternatives would break this line or build something else.
  return ClientOutboundMessage{decltype(ClientOutboundMessage::value)(std::in_place_index<0>, std::move(e))};
}

// Used in place of Written from helpers.hpp, with the same pairing of a message and its text.
struct ClientCase {
  ClientOutboundMessage message;
  std::string text;
};

// Only the profile id is set. The other members stay unset and are expected as nulls in the text,
// not left out.
GetStyleDto unstyled(std::int32_t profile_id) {
  GetStyleDto style;
  style.profile_id = profile_id;
  return style;
}

// Positional values: id 0, board 4, row 1, column 2. The default StatePayload has none of its four
// parts, so the state is written as an object of four nulls rather than as null.
ItemPayload deleted_item() { return ItemPayload{0, 4, 1, 2, StatePayload{}}; }

// The counterpart of deleted_item(): the title, icon and color are present but some of their
// members are not. This separates two kinds of absence, since a ColorPayload without a value is
// written as "color":{"value":null} and a missing one as "color":null. The title holds a newline
// and quotes to exercise escaping.
ItemPayload full_item() {
  return ItemPayload{
      7, 4, 0, 3,
      StatePayload{11, TitlePayload{"Mute\n\"all\"", korvel::domain::TextAlign::Middle, std::nullopt, "#fff", 14},
                   IconPayload{std::nullopt, "/icons/a.svg", 2, std::nullopt, std::nullopt, std::nullopt},
                   ColorPayload{std::nullopt}}};
}

TEST(ClientOutbound, WritesEachMessageWithEveryMemberInOrder) {
  // Long texts are split into adjacent raw literals, which the compiler joins without a separator.
  // Events without data have no payload member at all, and a rejection uses "reason" instead. In
  // the last row the item listed under board 2 still says boardId 4, because it is written from
  // its own fields and not from its place. The style is filled by position, so the distinct names
  // bg.png and board.png show up a swap of the two images.
  const ClientCase cases[] = {
      {to_client({C::ConnectionPending{}}), R"({"type":"event","event":{"event":"connectionPending"}})"},
      {to_client({C::ClientDeleted{}}), R"({"type":"event","event":{"event":"clientDeleted"}})"},
      {to_client({C::CurrentStateChanged{}}), R"({"type":"event","event":{"event":"currentStateChanged"}})"},
      {to_client({C::ConnectionRejected{RejectionReason::denied}}),
       R"({"type":"event","event":{"event":"connectionRejected","reason":"Denied"}})"},
      {to_client({C::ConnectionRejected{RejectionReason::blocked}}),
       R"({"type":"event","event":{"event":"connectionRejected","reason":"Blocked"}})"},
      {to_client({C::ProfileChanged{3}}), R"({"type":"event","event":{"event":"profileChanged","payload":3}})"},
      {to_client({C::ItemsState{{deleted_item()}}}),
       R"({"type":"event","event":{"event":"itemsState","payload":[{"id":0,"boardId":4,"row":1,"col":2,)"
       R"("state":{"id":null,"title":null,"icon":null,"color":null}}]}})"},
      {to_client({C::ItemsState{{full_item()}}}),
       R"({"type":"event","event":{"event":"itemsState","payload":[{"id":7,"boardId":4,"row":0,"col":3,"state":{)"
       R"("id":11,"title":{"value":"Mute\n\"all\"","align":"middle","font":null,"color":"#fff","size":14},)"
       R"("icon":{"id":null,"path":"/icons/a.svg","version":2,"color":null,"scale":null,"mode":null},)"
       R"("color":{"value":null}}}]}})"},
      {to_client({C::ClientState{
           ClientStatePayload{"u-1", 1, 2, {}, GetLayoutDto{1, std::nullopt, std::nullopt}, unstyled(1)}}}),
       R"({"type":"event","event":{"event":"clientState","payload":{"clientUuid":"u-1","profileId":1,"boardId":2,)"
       R"("boards":[],"layout":{"profileId":1,"rows":null,"cols":null},"style":{"profileId":1,"spacing":null,)"
       R"("itemBorder":null,"itemBorderColor":null,"itemBorderRadius":null,"itemBackgroundColor":null,)"
       R"("itemBackgroundImage":null,"backgroundImage":null,"backgroundColor":null}}}})"},
      {to_client({C::ClientState{ClientStatePayload{
           "u-2",
           1,
           2,
           {BoardStatePayload{2, "b-2", "Home", std::nullopt, PagePayload{2, 0}, true, {full_item()}},
            BoardStatePayload{5, "b-5", std::nullopt, "star", std::nullopt, false, {}}},
           GetLayoutDto{1, 3, 5},
           GetStyleDto{1, 4, 1, "#000", 8, "#111", "bg.png", "board.png", "#222"}}}}),
       R"({"type":"event","event":{"event":"clientState","payload":{"clientUuid":"u-2","profileId":1,"boardId":2,)"
       R"("boards":[{"boardId":2,"uuid":"b-2","name":"Home","icon":null,"page":{"boardId":2,"position":0},)"
       R"("autoReturn":true,"items":[{"id":7,"boardId":4,"row":0,"col":3,"state":{"id":11,"title":{)"
       R"("value":"Mute\n\"all\"","align":"middle","font":null,"color":"#fff","size":14},"icon":{"id":null,)"
       R"("path":"/icons/a.svg","version":2,"color":null,"scale":null,"mode":null},"color":{"value":null}}}]},)"
       R"({"boardId":5,"uuid":"b-5","name":null,"icon":"star","page":null,"autoReturn":false,"items":[]}],)"
       R"("layout":{"profileId":1,"rows":3,"cols":5},"style":{"profileId":1,"spacing":4,"itemBorder":1,)"
       R"("itemBorderColor":"#000","itemBorderRadius":8,"itemBackgroundColor":"#111",)"
       R"("itemBackgroundImage":"bg.png","backgroundImage":"board.png","backgroundColor":"#222"}}}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message.to_json(), c.text);
  }
}

TEST(PluginOutbound, WritesEachMessageWithCarriedValuesSorted) {
  using P = PluginOutboundEvent;
  using H = HostRequest;
  // These lambdas wrap an event or a host request in its envelope. The requests share one fixed
  // id, so the expected texts can repeat it literally.
  auto event = [](PluginOutboundEvent e) { return PluginOutboundMessage{PluginOutboundMessage::Event{std::move(e)}}; };
  auto request = [](HostRequest r) {
    return PluginOutboundMessage{PluginOutboundMessage::Request{"0b5c3c6e-2f4d-4c55-9a8e-6a0f1d2b3c4d", std::move(r)}};
  };
  struct Case {
    PluginOutboundMessage message;
    std::string text;
  };
  // Only the carried values are sorted; the members around them keep the writer's order, as in
  // action, uuid, itemId, args. For {"b":1,"a":2,"a":3.0} the last "a" wins and stays 3.0. In the
  // string row the newline, the quote and the control character 1 are escaped, while é, the slash
  // and byte 7F are written raw. A default PluginSettingsResponse gives the payload {}, not null.
  const Case cases[] = {
      {event({P::Authenticated{}}), R"({"type":"event","event":{"event":"authenticated"}})"},
      {event({P::SendToPlugin{carried("null")}}),
       R"({"type":"event","event":{"event":"sendToPlugin","payload":null}})"},
      {event({P::SendToPlugin{carried("\"\\n\\\"\\u00e9/\\u007f\\u0001\"")}}),
       "{\"type\":\"event\",\"event\":{\"event\":\"sendToPlugin\",\"payload\":\"\\n\\\"\xC3\xA9/\x7F\\u0001\"}}"},
      {event({P::SendToPlugin{carried(R"({"b":1,"a":2,"a":3.0})")}}),
       R"({"type":"event","event":{"event":"sendToPlugin","payload":{"a":3.0,"b":1}}})"},
      {event({P::SetPluginSettings{carried(R"({"port":2,"host":"a"})")}}),
       R"({"type":"event","event":{"event":"setPluginSettings","payload":{"host":"a","port":2}}})"},
      {PluginOutboundMessage{PluginOutboundMessage::Response{"", PluginSettingsResponse{}}},
       R"({"type":"response","requestId":"","event":{"event":"getPluginSettings","payload":{}}})"},
      {request({H::Trigger{"toggle", "5e2a9a41-0c7d-4f1e-8b3a-2d6c9e0f7a15", 12, carried(R"({"on":true})")}}),
       R"({"type":"request","requestId":"0b5c3c6e-2f4d-4c55-9a8e-6a0f1d2b3c4d","event":{"event":"trigger",)"
       R"("action":"toggle","uuid":"5e2a9a41-0c7d-4f1e-8b3a-2d6c9e0f7a15","itemId":12,"args":{"on":true}}})"},
      {request({H::Trigger{"go", "u", 0, carried("null")}}),
       R"({"type":"request","requestId":"0b5c3c6e-2f4d-4c55-9a8e-6a0f1d2b3c4d","event":{"event":"trigger",)"
       R"("action":"go","uuid":"u","itemId":0,"args":null}})"},
      {request({H::ResolveSource{"cpu", -3, carried("[1,-1,1.5e300]")}}),
       R"({"type":"request","requestId":"0b5c3c6e-2f4d-4c55-9a8e-6a0f1d2b3c4d","event":{"event":"resolveSource",)"
       R"("key":"cpu","itemId":-3,"args":[1,-1,1.5e300]}})"},
      {request({H::ResolveOptions{"devices", carried("{}")}}),
       R"({"type":"request","requestId":"0b5c3c6e-2f4d-4c55-9a8e-6a0f1d2b3c4d","event":{"event":"resolveOptions",)"
       R"("key":"devices","args":{}}})"},
  };
  // to_json of a plugin message can come back without text, as the last test shows; such a result
  // is unequal to the string, so this comparison catches it too.
  for (const auto& c : cases) {
    EXPECT_EQ(c.message.to_json(), c.text);
  }
}

TEST(EditorOutbound, WritesEachMessage) {
  using EE = EditorOutboundEvent;
  auto event = [](EditorOutboundEvent e) { return EditorOutboundMessage{EditorOutboundMessage::Event{std::move(e)}}; };
  EXPECT_EQ(event({EE::Authenticated{EditorPluginInfo{"1.2.0"}}}).to_json(),
            R"({"type":"event","event":{"event":"authenticated","plugin":{"version":"1.2.0"}}})");
  // Without plugin details the member is still written, as null, so the event has the same members
  // in both cases.
  EXPECT_EQ(event({EE::Authenticated{std::nullopt}}).to_json(),
            R"({"type":"event","event":{"event":"authenticated","plugin":null}})");
  // Sorting reaches nested objects: inside "z" the key "a" moves ahead of "b".
  EXPECT_EQ(event({EE::SendToEditor{carried(R"({"z":{"b":[],"a":false}})")}}).to_json(),
            R"({"type":"event","event":{"event":"sendToEditor","payload":{"z":{"a":false,"b":[]}}}})");
}

TEST(Outbound, TheSettingsResponseIsTheSameTextOnEveryChannel) {
  // One settings value serves the three messages, so any difference in text can come only from the
  // envelope writers.
  const PluginSettingsResponse settings{carried(R"({"volume":3})")};
  const std::string expected =
      R"({"type":"response","requestId":"r-17","event":{"event":"getPluginSettings","payload":{"volume":3}}})";
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces but not at those inside parentheses.
  EXPECT_EQ((ClientOutboundMessage{ClientOutboundMessage::Response{"r-17", settings}}.to_json()), expected);
  EXPECT_EQ((PluginOutboundMessage{PluginOutboundMessage::Response{"r-17", settings}}.to_json()), expected);
  EXPECT_EQ((EditorOutboundMessage{EditorOutboundMessage::Response{"r-17", settings}}.to_json()), expected);
}

// A value built in code can hold a number JSON has no text for; the frame is refused rather than
// sent with a null in its place.
TEST(Outbound, RefusesACarriedValueWithANumberJsonCannotExpress) {
  using korvel::support::json::Value;
  // Built by hand because carried() parses text, and JSON has none for these numbers. Both stand
  // one level down, one in an array and one in an object, so a check of the top-level value alone
  // would miss them.
  const Value nan = Value(Value::Array{Value(1), Value(std::numeric_limits<double>::quiet_NaN())});
  const Value infinite = Value(Value::Object{{"x", Value(std::numeric_limits<double>::infinity()), {}}});
  // The four calls cover a host request's args, an event payload, a settings response and a
  // plugin's reply, so the refusal is checked on each of these paths through the writers.
  EXPECT_FALSE(
      (PluginOutboundMessage{PluginOutboundMessage::Request{"r", {HostRequest::ResolveOptions{"k", nan}}}}.to_json()));
  EXPECT_FALSE(
      (PluginOutboundMessage{PluginOutboundMessage::Event{{PluginOutboundEvent::SendToPlugin{infinite}}}}.to_json()));
  EXPECT_FALSE((EditorOutboundMessage{EditorOutboundMessage::Response{"r", PluginSettingsResponse{nan}}}.to_json()));
  // A message of the kind plugins send can also be written, and the same rule holds for it.
  EXPECT_FALSE((WsPluginMessage{WsPluginMessage::Response{"r", {HostRequestKind::trigger, infinite}}}.to_json()));
}

}  // namespace
