/*
 * Checks how WsPluginMessage reads, writes and refuses frames for its three kinds: event, request
 * and response. The builders event(), plugin_request() and response() make the expected messages,
 * and the table helpers run from_json and to_json over the rows. Reading accepts several spellings
 * of one message, while writing yields a single canonical text, so the two directions have
 * separate tables. The last tests cover the limits on nesting depth and frame size.
 */
#include "server/messages/plugin_inbound.hpp"

#include <gtest/gtest.h>

#include <string>

#include "helpers.hpp"

namespace {

using namespace korvel::server::messages;
using namespace korvel::server::messages::test_frames;
using PluginEvent = PluginInboundEvent;

WsPluginMessage event(PluginInboundEvent e) { return {WsPluginMessage::Event{std::move(e)}}; }
// The inner request is left at its default, since getPluginSettings is the only variant and has no
// fields.
WsPluginMessage plugin_request(std::string id) { return {WsPluginMessage::Request{std::move(id), {}}}; }
// The value is kept under one field whatever the kind; on the wire the kind decides its name:
// "value" for resolve_source, "options" for resolve_options and "produces" for trigger. The text
// must be valid JSON, because carried() records a test failure otherwise.
WsPluginMessage response(std::string id, HostRequestKind kind, std::string_view value) {
  return {WsPluginMessage::Response{std::move(id), {kind, carried(value)}}};
}

TEST(PluginFrames, ReadsWellFormedFramesAndWritesThemBack) {
  // The tag may stand first or last and be a name or an index: event 2 is setVariable, 4 is
  // setConnections, and response 2 is trigger. The "type" inside emitEvent is a field of that
  // event and does not clash with the envelope's tag. Carried values are not judged here:
  // connections may be "none" and options "x", and the list readers refuse such values later.
  // Repeated keys within a payload merge, so "a":2,"a":3 reads as 3.
  const Good<WsPluginMessage> cases[] = {
      {R"({"type":"event","event":{"event":"setVariable","key":"volume","payload":42}})",
       event({PluginEvent::SetVariable{"volume", carried("42")}})},
      {R"({"event":{"payload":1,"key":"k","event":"setVariable"},"type":"event"})",
       event({PluginEvent::SetVariable{"k", carried("1")}})},
      {R"({"type":"event","event":{"event":"setVariable","key":"","payload":1}})",
       event({PluginEvent::SetVariable{"", carried("1")}})},
      {R"({"type":"event","event":{"event":"emitEvent","type":"doorbell","payload":{"floor":2}}})",
       event({PluginEvent::EmitEvent{"doorbell", carried(R"({"floor":2})")}})},
      {R"({"type":"event","event":{"event":"sendToEditor","payload":null}})",
       event({PluginEvent::SendToEditor{carried("null")}})},
      {R"({"type":"event","event":{"event":"setPluginSettings","payload":{"b":1,"a":2,"a":3}}})",
       event({PluginEvent::SetPluginSettings{carried(R"({"a":3,"b":1})")}})},
      {R"({"type":"event","event":{"event":"setConnections","connections":"none"}})",
       event({PluginEvent::SetConnections{carried(R"("none")")}})},
      {R"({"type":"event","event":{"event":2,"key":"k","payload":1.0}})", event({PluginEvent::SetVariable{"k", carried("1.0")}})},
      {R"(["event",["setVariable","volume",42]])", event({PluginEvent::SetVariable{"volume", carried("42")}})},
      {R"({"type":"event","event":[2,"volume",42]})", event({PluginEvent::SetVariable{"volume", carried("42")}})},
      {R"(["event",[4,[["a","A",true]]]])", event({PluginEvent::SetConnections{carried(R"([["a","A",true]])")}})},
      {R"({"type":"request","requestId":"r-17","event":{"event":"getPluginSettings"}})", plugin_request("r-17")},
      {R"({"event":{"event":0},"requestId":"","type":"request"})", plugin_request("")},
      {R"({"type":"request","requestId":"r1","event":{"event":"getPluginSettings","payload":{}}})", plugin_request("r1")},
      {R"(["request","r1",["getPluginSettings"]])", plugin_request("r1")},
      {R"({"type":"response","requestId":"q","event":{"event":"resolveSource","value":null}})",
       response("q", HostRequestKind::resolve_source, "null")},
      {R"({"type":"response","requestId":"q","event":{"value":[1,2.5],"event":"resolveSource"}})",
       response("q", HostRequestKind::resolve_source, "[1,2.5]")},
      {R"({"type":"response","requestId":"q","event":{"event":"resolveOptions","options":"x"}})",
       response("q", HostRequestKind::resolve_options, R"("x")")},
      {R"({"type":"response","requestId":"q","event":{"event":2,"produces":{"b":1,"a":{"d":1,"c":2}}}})",
       response("q", HostRequestKind::trigger, R"({"a":{"c":2,"d":1},"b":1})")},
      {R"(["response","q",["resolveOptions",[{"value":1,"label":"One"}]]])",
       response("q", HostRequestKind::resolve_options, R"([{"label":"One","value":1}])")},
  };
  // The helper also writes each message and reads that text again. It compares messages, not
  // texts, so a frame in array form or with shuffled members passes although it is written back
  // differently.
  expect_reads<WsPluginMessage>(cases);
}

TEST(PluginFrames, WritesTheCanonicalFormOfAMessage) {
  // The frame departs from canonical form in several ways at once: spaces around it, the envelope
  // tag last, an index for the event name and unsorted payload keys. Reading and writing puts each
  // of these right. Keys are sorted even in the object inside the array, and 3.0 keeps its
  // fraction.
  auto read = WsPluginMessage::from_json(
      R"( {"event":{"payload":{"z":[{"y":1,"x":2}],"a":3.0},"key":"k","event":2},"type":"event"} )");
  // Stops the test here on a failed read, since the next line reaches through the result.
  ASSERT_TRUE(read);
  EXPECT_EQ(read->to_json(),
            R"({"type":"event","event":{"event":"setVariable","key":"k","payload":{"a":3.0,"z":[{"x":2,"y":1}]}}})");
}

TEST(PluginFrames, WritesEachMessageInItsExactText) {
  // Each event writes its own field names: payload for most, connections for setConnections, and
  // for emitEvent a type ahead of the payload. Fields of the event keep this fixed order, while
  // the keys of carried values are sorted, so {"value":1,"label":"One"} comes out with the label
  // first. The number 1e300 keeps its exponent form, and an empty requestId is written, not
  // dropped.
  const Written<WsPluginMessage> cases[] = {
      {event({PluginEvent::SendToEditor{carried(R"({"b":1,"a":null})")}}),
       R"({"type":"event","event":{"event":"sendToEditor","payload":{"a":null,"b":1}}})"},
      {event({PluginEvent::SetPluginSettings{carried("{}")}}),
       R"({"type":"event","event":{"event":"setPluginSettings","payload":{}}})"},
      {event({PluginEvent::SetVariable{"vol\"ume", carried("-0.5")}}),
       R"({"type":"event","event":{"event":"setVariable","key":"vol\"ume","payload":-0.5}})"},
      {event({PluginEvent::EmitEvent{"doorbell", carried("[true,\"x\"]")}}),
       R"({"type":"event","event":{"event":"emitEvent","type":"doorbell","payload":[true,"x"]}})"},
      {event({PluginEvent::SetConnections{carried("[]")}}),
       R"({"type":"event","event":{"event":"setConnections","connections":[]}})"},
      {plugin_request("r-17"), R"({"type":"request","requestId":"r-17","event":{"event":"getPluginSettings"}})"},
      {response("q", HostRequestKind::resolve_source, "1e300"),
       R"({"type":"response","requestId":"q","event":{"event":"resolveSource","value":1e300}})"},
      {response("q", HostRequestKind::resolve_options, R"([{"value":1,"label":"One"}])"),
       R"({"type":"response","requestId":"q","event":{"event":"resolveOptions","options":[{"label":"One","value":1}]}})"},
      {response("", HostRequestKind::trigger, "null"),
       R"({"type":"response","requestId":"","event":{"event":"trigger","produces":null}})"},
  };
  expect_writes<WsPluginMessage>(cases);
}

TEST(PluginFrames, RefusesFramesWithTheReadersText) {
  // Names are matched exactly, so "Response" and "GetPluginSettings" are unknown. An index must be
  // an integer in range: 5 fails against five events, and 2e0 is reported as the floating point
  // 2.0. A repeated envelope or event member is an error, unlike a repeated key inside a payload.
  // Array lengths leave out the tag, so ["setVariable","k",1,2] counts 3 where 2 are expected. The
  // wording depends on the number of choices: one name stands alone, two are joined by `or`, and
  // three follow `one of`.
  const Bad cases[] = {
      {R"({"type":0,"event":{"event":"sendToEditor","payload":1}})",
       "invalid type: integer `0`, expected variant identifier at line 1 column 9"},
      {R"({"type":"Response","requestId":"x","event":{"event":"trigger","produces":1}})",
       "unknown variant `Response`, expected one of `event`, `request`, `response` at line 1 column 18"},
      {R"({"requestId":"x","event":{}})", "missing field `type` at line 1 column 28"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum WsPluginMessage at line 1 column 4"},
      {R"({"type":"event","event":{"event":"setVariable","key":"k"}})", "missing field `payload`"},
      {R"({"type":"event","event":{"event":"setVariable","payload":1}})", "missing field `key`"},
      {R"({"type":"event","event":{"event":"setVariable","key":"k","payload":1,"ts":5}})",
       "unknown field `ts`, expected `key` or `payload`"},
      {R"({"type":"event","event":{"event":"setConnections","payload":[]}})",
       "unknown field `payload`, expected `connections`"},
      {R"({"type":"event","requestId":"x","event":{"event":"sendToEditor","payload":1}})",
       "unknown field `requestId`, expected `event`"},
      {R"({"type":"event","event":{"event":"sendToEditor","payload":1},"extra":1})",
       "unknown field `extra`, expected `event`"},
      {R"({"type":"event","event":{"event":"setVariable","key":7,"payload":1}})",
       "invalid type: integer `7`, expected a string"},
      {R"({"type":"event","event":{"event":"emitEvent","type":null,"payload":1}})",
       "invalid type: null, expected a string"},
      {R"({"type":"event","event":{"event":5,"key":"k","payload":1}})",
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {R"({"type":"event","event":{"event":2.0,"key":"k","payload":1}})",
       "invalid type: floating point `2.0`, expected variant identifier"},
      {R"({"type":"event","event":{"event":2e0,"key":"k","payload":1}})",
       "invalid type: floating point `2.0`, expected variant identifier"},
      {R"({"type":"event","event":{"event":"sendToEditor","payload":1,"payload":1}})", "duplicate field `payload`"},
      {R"({"type":"request","requestId":"r1","event":{"event":"getPluginSettings"},"extra":true})",
       "unknown field `extra`, expected `requestId` or `event`"},
      {R"({"type":"request","requestId":"r1","event":"getPluginSettings"})",
       "invalid type: string \"getPluginSettings\", expected internally tagged enum PluginInboundRequest"},
      {R"({"type":"request","requestId":"r1","event":{"event":"getPluginSetting"}})",
       "unknown variant `getPluginSetting`, expected `getPluginSettings`"},
      {R"({"type":"request","requestId":"r1","event":{"event":"GetPluginSettings"}})",
       "unknown variant `GetPluginSettings`, expected `getPluginSettings`"},
      {R"({"type":"request","requestId":"r1","event":{"event":1}})",
       "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {R"({"type":"request","requestId":5,"event":{"event":"getPluginSettings"}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"type":"request","event":{"event":"getPluginSettings"}})", "missing field `requestId`"},
      {R"({"type":"request","requestId":"a","requestId":"b","event":{"event":0}})", "duplicate field `requestId`"},
      {R"(["request","r1",["getPluginSettings",1]])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["request","r1"])", "invalid length 1, expected struct variant WsPluginMessage::Request with 2 elements"},
      {R"(["event"])", "invalid length 0, expected struct variant WsPluginMessage::Event with 1 element"},
      {R"(["event",["setVariable","k"]])",
       "invalid length 1, expected struct variant PluginInboundEvent::SetVariable with 2 elements"},
      {R"(["event",["setVariable","k",1,2]])", "invalid length 3, expected 2 elements in sequence"},
      // Replies to host requests.
      {R"({"type":"response","requestId":"x"})", "missing field `event`"},
      {R"({"type":"response","requestId":"x","event":"trigger"})",
       "invalid type: string \"trigger\", expected internally tagged enum PluginInboundResponse"},
      {R"({"type":"response","requestId":"x","event":{"event":"resolveSource"}})", "missing field `value`"},
      {R"({"type":"response","requestId":"x","event":{"event":"resolveSource","value":1,"at":2}})",
       "unknown field `at`, expected `value`"},
      {R"({"type":"response","requestId":"x","event":{"event":"trigger","value":{}}})",
       "unknown field `value`, expected `produces`"},
      {R"({"type":"response","requestId":"x","event":{"event":"resolveSource","value":1,"value":1}})",
       "duplicate field `value`"},
      {R"({"type":"response","requestId":"x","event":{"event":"ResolveSource","value":1}})",
       "unknown variant `ResolveSource`, expected one of `resolveSource`, `resolveOptions`, `trigger`"},
      {R"({"type":"response","requestId":"x","event":{"event":3,"value":1}})",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"type":"response","requestId":"x","event":{"value":1}})", "missing field `event`"},
      {R"(["response","x",["resolveOptions"]])",
       "invalid length 0, expected struct variant PluginInboundResponse::ResolveOptions with 1 element"},
      {R"(["response","x",["resolveOptions",[],[]]])", "invalid length 2, expected 1 element in sequence"},
  };
  // The helper asserts on each row, so the first frame that reads when it should not ends the
  // table, while a wrong error text is recorded and the remaining rows still run.
  expect_refuses<WsPluginMessage>(cases);
}

// The depth limit counts the envelope as the first level: here the envelope, the inner object and
// the arrays of the payload.
TEST(PluginFrames, ReadsFramesNested127LevelsDeepAndRefusesOneMore) {
  // Two objects surround the arrays, so a frame has arrays + 2 levels: 125 gives the 127 that
  // still read, and 126 gives 128. The text is already in canonical form, which lets the same
  // lambda supply the expected output below.
  auto frame = [](std::size_t arrays) {
    return R"({"type":"event","event":{"event":"sendToEditor","payload":)" + nested_arrays(arrays) + "}}";
  };
  auto deepest = WsPluginMessage::from_json(frame(125));
  ASSERT_TRUE(deepest) << deepest.error().to_string();
  // Writing has to manage the full depth as well, not only reading.
  EXPECT_EQ(deepest->to_json(), frame(125));

  auto too_deep = WsPluginMessage::from_json(frame(126));
  ASSERT_FALSE(too_deep);
  // The column is that of the bracket that goes too deep: 58 characters stand before the arrays,
  // and the 126th opening bracket is at 58 + 126 = 184.
  EXPECT_EQ(too_deep.error().to_string(), "recursion limit exceeded at line 1 column 184");
}

TEST(PluginFrames, RefusesAnOversizedFrameUnread) {
  std::string frame = R"({"type":"event","event":{"event":"sendToEditor","payload":")";
  // The filler alone is as long as the limit, and the text around it adds 62 bytes, so the frame
  // is too long whatever value max_frame_bytes has. Apart from its size it is a well-formed
  // sendToEditor event, which leaves the length as the only ground for refusal.
  frame.append(max_frame_bytes, 'x');
  frame += R"("}})";
  auto read = WsPluginMessage::from_json(frame);
  ASSERT_FALSE(read);
  // A fault found while parsing the outer frame would carry a line and column. The missing
  // position shows that the size was checked before any parsing began.
  EXPECT_FALSE(read.error().position);
}

}  // namespace
