/*
 * Checks that WsEditorMessage reads JSON frames, writes them back, and refuses malformed ones with
 * fixed error texts. Each test fills a table and hands it to a helper from helpers.hpp, which runs
 * from_json or to_json on the rows. Expected messages are built by event() and editor_request(),
 * and their payloads pass through carried(), so that both sides of a comparison hold the payload
 * in the same canonical form.
 */
#include "server/messages/editor_inbound.hpp"

#include <gtest/gtest.h>

#include <string>

#include "helpers.hpp"

namespace {

using namespace korvel::server::messages;
using namespace korvel::server::messages::test_frames;
using EditorEvent = EditorInboundEvent;

WsEditorMessage event(EditorInboundEvent e) { return {WsEditorMessage::Event{std::move(e)}}; }
// The empty braces are the inner request, which has no fields to fill: getPluginSettings is the
// only variant, as the bound `0 <= i < 1` in the refusal table shows.
WsEditorMessage editor_request(std::string id) { return {WsEditorMessage::Request{std::move(id), {}}}; }

TEST(EditorFrames, ReadsWellFormedFramesAndWritesThemBack) {
  // A variant may be named by text or by index: event 1 reads as setPluginSettings, request event
  // 0 as getPluginSettings. Members may stand in any order, and the array form gives the tag first
  // and then the bare fields. In object form getPluginSettings lets extra members such as
  // "payload":2 pass, and an empty requestId is accepted.
  const Good<WsEditorMessage> cases[] = {
      {R"({"type":"event","event":{"event":"sendToPlugin","payload":{"volume":3}}})",
       event({EditorEvent::SendToPlugin{carried(R"({"volume":3})")}})},
      {R"({"event":{"event":"sendToPlugin","payload":null},"type":"event"})",
       event({EditorEvent::SendToPlugin{carried("null")}})},
      {R"({"type":"event","event":{"payload":{"z":1,"a":[true]},"event":1}})",
       event({EditorEvent::SetPluginSettings{carried(R"({"a":[true],"z":1})")}})},
      {R"({"type":"request","requestId":"r-1","event":{"event":"getPluginSettings"}})", editor_request("r-1")},
      {R"({"type":"request","event":{"extra":[1],"event":0,"payload":2},"requestId":""})", editor_request("")},
      {R"(["event",["sendToPlugin",-0.5]])", event({EditorEvent::SendToPlugin{carried("-0.5")}})},
      {R"(["request","id",["getPluginSettings"]])", editor_request("id")},
  };
  // The message type is spelled out because it cannot be deduced from a plain array passed where a
  // span is expected.
  expect_reads<WsEditorMessage>(cases);
}

TEST(EditorFrames, WritesEachMessageInItsExactText) {
  // Payload keys come out sorted, so "a" precedes "volume", while the envelope keeps its own fixed
  // order. The escaped é is written as its two UTF-8 bytes, C3 A9. The last id holds a real
  // newline, since it is an ordinary literal, and the raw string expects it escaped again.
  const Written<WsEditorMessage> cases[] = {
      {event({EditorEvent::SendToPlugin{carried(R"({"volume":3,"a":[1.5,"\u00e9"]})")}}),
       "{\"type\":\"event\",\"event\":{\"event\":\"sendToPlugin\",\"payload\":{\"a\":[1.5,\"\xC3\xA9\"],\"volume\":3}}}"},
      {event({EditorEvent::SetPluginSettings{carried("null")}}),
       R"({"type":"event","event":{"event":"setPluginSettings","payload":null}})"},
      {editor_request("r-1"), R"({"type":"request","requestId":"r-1","event":{"event":"getPluginSettings"}})"},
      {editor_request("a\nb"), R"({"type":"request","requestId":"a\nb","event":{"event":"getPluginSettings"}})"},
  };
  expect_writes<WsEditorMessage>(cases);
}

TEST(EditorFrames, RefusesFramesWithTheReadersText) {
  // Faults met in the outer frame or its `type` tag carry a position: the closing quote of
  // "response" is column 18. Faults found later, inside the chosen variant, carry none. Lengths in
  // array form leave out the tag, so ["request","r"] has length 1 and a trailing 1 after the inner
  // request makes 3. Unlike the object form, the array form of getPluginSettings refuses an extra
  // element.
  const Bad cases[] = {
      {R"({"type":"response","requestId":"r","event":{"event":"getPluginSettings"}})",
       "unknown variant `response`, expected `event` or `request` at line 1 column 18"},
      {R"({"type":0,"event":{"event":1,"payload":1}})",
       "invalid type: integer `0`, expected variant identifier at line 1 column 9"},
      {R"({"event":{"event":"sendToPlugin","payload":1},"type":"event","type":"event"})",
       "duplicate field `type` at line 1 column 62"},
      {"false", "invalid type: boolean `false`, expected internally tagged enum WsEditorMessage at line 1 column 5"},
      {R"("x")", "invalid type: string \"x\", expected internally tagged enum WsEditorMessage at line 1 column 3"},
      {"7", "invalid type: integer `7`, expected internally tagged enum WsEditorMessage at line 1 column 1"},
      {R"({"type":"event","event":{"event":"sendToPlugin","payload":1}}x)", "trailing characters at line 1 column 62"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":"event","requestId":"r","event":{"event":"sendToPlugin","payload":1}})",
       "unknown field `requestId`, expected `event`"},
      {R"({"type":"event","event":{"event":"sendToPlugin","payload":1,"to":"x"}})",
       "unknown field `to`, expected `payload`"},
      {R"({"type":"event","event":{"event":"SendToPlugin","payload":1}})",
       "unknown variant `SendToPlugin`, expected `sendToPlugin` or `setPluginSettings`"},
      {R"({"type":"event","event":{"event":2,"payload":1}})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"type":"event","event":{"event":"sendToPlugin"}})", "missing field `payload`"},
      {R"({"type":"event","event":[]})", "missing field `event`"},
      {R"({"type":"event","event":null})", "invalid type: null, expected internally tagged enum EditorInboundEvent"},
      {R"({"type":"request","requestId":1,"event":{"event":"getPluginSettings"}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"request"})", "missing field `requestId`"},
      {R"({"type":"request","requestId":"r"})", "missing field `event`"},
      {R"({"type":"request","requestId":"r","event":{"event":1}})",
       "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {R"({"type":"request","requestId":"r","event":"getPluginSettings"})",
       "invalid type: string \"getPluginSettings\", expected internally tagged enum EditorInboundRequest"},
      {R"(["event",["sendToPlugin"]])",
       "invalid length 0, expected struct variant EditorInboundEvent::SendToPlugin with 1 element"},
      {R"(["event",["setPluginSettings"]])",
       "invalid length 0, expected struct variant EditorInboundEvent::SetPluginSettings with 1 element"},
      {R"(["request","r"])", "invalid length 1, expected struct variant WsEditorMessage::Request with 2 elements"},
      {R"(["request","r",["getPluginSettings"],1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["request","r",["getPluginSettings",{}]])", "invalid length 1, expected 0 elements in sequence"},
  };
  // Bad does not mention the message type, so the template argument here is what selects the
  // reader under test.
  expect_refuses<WsEditorMessage>(cases);
}

}  // namespace
