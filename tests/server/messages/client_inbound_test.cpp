/*
 * Checks how frames from a client are read into WsClientMessage and written back as JSON. Reading
 * takes many shapes of the same message, such as members in any order, tags given by position and
 * arrays in place of objects, while writing gives one fixed text. Three tables cover accepted
 * frames, written frames and refused frames with their exact error text, each run by a shared
 * helper; one further test takes a single loose frame through both directions.
 */
#include "server/messages/client_inbound.hpp"

#include <gtest/gtest.h>

#include <string>

#include "helpers.hpp"

namespace {

using namespace korvel::server::messages;
using namespace korvel::server::messages::test_frames;
using Event = ClientEvent;

// Lets a table row name just the inner event; the braces in msg({Event::Press{12}}) build the
// ClientEvent that is wrapped here.
WsClientMessage msg(ClientEvent event) { return WsClientMessage{std::move(event)}; }

// Each row pairs a frame with the message it must give. Several rows share one expected value,
// such as Press{12}, to show that member order, unknown members and the array form make no
// difference to the result.
TEST(ClientFrames, ReadsWellFormedFramesAndWritesThemBack) {
  // A tag may be the variant's place counted from 0: 0 is press, 4 setBoardId and 6
  // clientRegister. In an array the tag comes first and the members follow in declared order, so
  // [4,["u",1,2]] gives clientUuid "u", profileId 1 and boardId 2. A null or absent optional
  // member reads as nullopt, but "device":{} gives a device with nothing set, which is not the
  // same as no device. The lowest i32 is spelled -2147483647 - 1 because 2147483648 does not fit
  // an int.
  const Good<WsClientMessage> cases[] = {
      {R"({"type":"event","event":{"event":"press","payload":12}})", msg({Event::Press{12}})},
      // Tags may follow the other members, at both levels.
      {R"({"event":{"payload":12,"event":"press"},"type":"event"})", msg({Event::Press{12}})},
      // Members nobody declared are dropped at every level.
      {R"({"x":1,"type":"event","event":{"event":"press","y":[1,{}],"payload":12},"type2":null})",
       msg({Event::Press{12}})},
      {" \r\n\t{\"type\":\"event\",\"event\":{\"event\":\"release\",\"payload\":-1}}\n  ", msg({Event::Release{-1}})},
      {R"({"type":"event","event":{"event":"hold","payload":2147483647}})", msg({Event::Hold{2147483647}})},
      {R"({"type":"event","event":{"event":"repeat","payload":-2147483648}})", msg({Event::Repeat{-2147483647 - 1}})},
      // Inner tags by position.
      {R"({"type":"event","event":{"event":0,"payload":5}})", msg({Event::Press{5}})},
      {R"({"type":"event","event":{"event":6,"payload":{"name":"n"}}})",
       msg({Event::ClientRegister{{std::nullopt, "n", std::nullopt}}})},
      {R"({"type":"event","event":{"event":"setBoardId","payload":{"boardId":3,"zz":0,"clientUuid":"u","profileId":2}}})",
       msg({Event::SetBoardId{{"u", 2, 3}}})},
      {R"({"type":"event","event":{"event":"goBack","payload":{"ignored":true}}})", msg({Event::GoBack{}})},
      {R"({"type":"event","event":{"event":"clientRegister","payload":{"clientUuid":null,"name":"","device":null}}})",
       msg({Event::ClientRegister{{std::nullopt, "", std::nullopt}}})},
      {R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"Tab","device":{},"clientUuid":"c1"}}})",
       msg({Event::ClientRegister{{"c1", "Tab", ClientDeviceInfo{}}}})},
      {R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"P","device":{"type":"phone","os":null,"browser":"b","x":1}}}})",
       msg({Event::ClientRegister{{std::nullopt, "P", ClientDeviceInfo{"phone", std::nullopt, "b"}}}})},
      // Array forms wherever an object is expected.
      {R"(["event",["press",12]])", msg({Event::Press{12}})},
      {R"({"type":"event","event":[4,["u",1,2]]})", msg({Event::SetBoardId{{"u", 1, 2}}})},
      {R"(["event",["goBack"]])", msg({Event::GoBack{}})},
      {R"(["event",["clientRegister",[null,"n"]]])", msg({Event::ClientRegister{{std::nullopt, "n", std::nullopt}}})},
      {R"(["event",["clientRegister",["u","n",[null,"ios",null]]]])",
       msg({Event::ClientRegister{{"u", "n", ClientDeviceInfo{std::nullopt, "ios", std::nullopt}}}})},
  };
  expect_reads<WsClientMessage>(cases);
}

// Pins the text byte for byte, so a change of member order, spacing or the handling of unset
// members fails here even if the reader would still accept the result.
TEST(ClientFrames, WritesEachEventInItsExactText) {
  // Tags are written by name and without spaces. An unset optional member is written as null
  // instead of being left out, so an empty device still shows its three members. goBack has no
  // payload member at all. The quote inside the id u"1 must come out escaped with a backslash.
  const Written<WsClientMessage> cases[] = {
      {msg({Event::Press{12}}), R"({"type":"event","event":{"event":"press","payload":12}})"},
      {msg({Event::Release{-1}}), R"({"type":"event","event":{"event":"release","payload":-1}})"},
      {msg({Event::Hold{2147483647}}), R"({"type":"event","event":{"event":"hold","payload":2147483647}})"},
      {msg({Event::Repeat{-2147483647 - 1}}), R"({"type":"event","event":{"event":"repeat","payload":-2147483648}})"},
      {msg({Event::SetBoardId{{"u\"1", 2, 3}}}),
       R"({"type":"event","event":{"event":"setBoardId","payload":{"clientUuid":"u\"1","profileId":2,"boardId":3}}})"},
      {msg({Event::GoBack{}}), R"({"type":"event","event":{"event":"goBack"}})"},
      {msg({Event::ClientRegister{{std::nullopt, "", std::nullopt}}}),
       R"({"type":"event","event":{"event":"clientRegister","payload":{"clientUuid":null,"name":"","device":null}}})"},
      {msg({Event::ClientRegister{{"c1", "Tab", ClientDeviceInfo{}}}}),
       R"({"type":"event","event":{"event":"clientRegister","payload":{"clientUuid":"c1","name":"Tab",)"
       R"("device":{"type":null,"os":null,"browser":null}}}})"},
      {msg({Event::ClientRegister{{std::nullopt, "P", ClientDeviceInfo{"phone", "ios", "b"}}}}),
       R"({"type":"event","event":{"event":"clientRegister","payload":{"clientUuid":null,"name":"P",)"
       R"("device":{"type":"phone","os":"ios","browser":"b"}}}})"},
  };
  expect_writes<WsClientMessage>(cases);
}

TEST(ClientFrames, WritesEveryMemberInItsFixedOrder) {
  auto read = WsClientMessage::from_json(
      R"({"event":{"payload":{"device":{"os":"a\"b"},"name":"N\u00e9"},"event":6},"type":"event"})");
  // An ASSERT, because the message is dereferenced right below.
  ASSERT_TRUE(read);
  // The decoded letter is written as its two UTF-8 bytes, C3 A9, not as an escape again, while the
  // quote in os is escaped anew. An ordinary literal is used since the bytes need hex escapes,
  // which a raw one would not expand.
  EXPECT_EQ(read->to_json(),
            "{\"type\":\"event\",\"event\":{\"event\":\"clientRegister\",\"payload\":{\"clientUuid\":null,"
            "\"name\":\"N\xC3\xA9\",\"device\":{\"type\":null,\"os\":\"a\\\"b\",\"browser\":null}}}}");
}

// The whole message is compared, so wording, quoting and position are all part of what is kept.
// Errors in the text itself or the envelope's tag carry a position; those in the event carry none,
// since that member is set aside first and read once the type is known.
TEST(ClientFrames, RefusesFramesWithTheReadersText) {
  // Columns count from 1. In the first row the missing type is noticed at the closing brace,
  // column 40; in the second, the unknown name is reported at the closing quote of "request",
  // column 17. "invalid type" and "invalid value" differ: 12.0 and 1e3 are floating point, hence
  // the wrong type for an i32 even though they are whole, while 2147483648 is an integer that is
  // one too large. In the same way tag 7 is out of range, but -1 is no identifier. The first error
  // met wins: a boardId of "x" is reported before the bad profileId and the missing clientUuid.
  const Bad cases[] = {
      // The text and the envelope's tag: with positions.
      {R"({"event":{"event":"press","payload":12}})", "missing field `type` at line 1 column 40"},
      {R"({"type":"request","event":{"event":"press","payload":12}})",
       "unknown variant `request`, expected `event` at line 1 column 17"},
      {R"({"type":"Event","event":{"event":"press","payload":12}})",
       "unknown variant `Event`, expected `event` at line 1 column 15"},
      {R"({"type":0,"event":{"event":"press","payload":12}})",
       "invalid type: integer `0`, expected variant identifier at line 1 column 9"},
      {R"({"type":"event","type":"event","event":{"event":"goBack"}})", "duplicate field `type` at line 1 column 17"},
      {"12", "invalid type: integer `12`, expected internally tagged enum WsClientMessage at line 1 column 2"},
      {R"("press")",
       "invalid type: string \"press\", expected internally tagged enum WsClientMessage at line 1 column 7"},
      {"null", "invalid type: null, expected internally tagged enum WsClientMessage at line 1 column 4"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"([0,["press",12]])", "invalid type: integer `0`, expected variant identifier at line 1 column 2"},
      {R"({"type":"event","event":{"event":"goBack"}} {})", "trailing characters at line 1 column 45"},
      {R"({"type":"event",)", "EOF while parsing an object at line 1 column 17"},
      // The members set aside: without positions.
      {R"({"type":"event"})", "missing field `event`"},
      {R"({"type":"event","event":{"event":"goBack"},"event":{"event":"goBack"}})", "duplicate field `event`"},
      {R"({"type":"event","event":5})", "invalid type: integer `5`, expected internally tagged enum ClientEvent"},
      {R"({"type":"event","event":{"payload":1}})", "missing field `event`"},
      {R"({"type":"event","event":{"event":"tap","payload":1}})",
       "unknown variant `tap`, expected one of `press`, `release`, `hold`, `repeat`, `setBoardId`, `goBack`, "
       "`clientRegister`"},
      {R"({"type":"event","event":{"event":7,"payload":1}})",
       "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {R"({"type":"event","event":{"event":-1,"payload":1}})",
       "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":"event","event":{"event":0.0,"payload":1}})",
       "invalid type: floating point `0.0`, expected variant identifier"},
      {R"({"type":"event","event":{"event":null,"payload":1}})", "invalid type: null, expected variant identifier"},
      {R"({"type":"event","event":{"event":"press","event":"press","payload":1}})", "duplicate field `event`"},
      {R"({"type":"event","event":{"event":"press"}})", "missing field `payload`"},
      {R"({"type":"event","event":{"event":"press","payload":12,"payload":12}})", "duplicate field `payload`"},
      {R"({"type":"event","event":{"event":"press","payload":12.0}})",
       "invalid type: floating point `12.0`, expected i32"},
      {R"({"type":"event","event":{"event":"press","payload":1e3}})",
       "invalid type: floating point `1000.0`, expected i32"},
      {R"({"type":"event","event":{"event":"press","payload":"12"}})", "invalid type: string \"12\", expected i32"},
      {R"({"type":"event","event":{"event":"press","payload":null}})", "invalid type: null, expected i32"},
      {R"({"type":"event","event":{"event":"press","payload":2147483648}})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"type":"event","event":{"event":"press","payload":-2147483649}})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"type":"event","event":{"event":"setBoardId","payload":{"clientUuid":null,"profileId":1,"boardId":2}}})",
       "invalid type: null, expected a string"},
      {R"({"type":"event","event":{"event":"setBoardId","payload":{"clientUuid":"u"}}})", "missing field `profileId`"},
      {R"({"type":"event","event":{"event":"setBoardId","payload":{"boardId":"x","profileId":true}}})",
       "invalid type: string \"x\", expected i32"},
      {R"({"type":"event","event":{"event":"setBoardId","payload":"u"}})",
       "invalid type: string \"u\", expected struct SetBoardIdPayload"},
      {R"({"type":"event","event":{"event":"setBoardId","payload":["u",1]}})",
       "invalid length 2, expected struct SetBoardIdPayload with 3 elements"},
      {R"({"type":"event","event":{"event":"setBoardId","payload":["u",1,2,3]}})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"event","event":{"event":"clientRegister","payload":{"clientUuid":"u"}}})", "missing field `name`"},
      {R"({"type":"event","event":{"event":"clientRegister","payload":{"name":null}}})",
       "invalid type: null, expected a string"},
      {R"({"type":"event","event":{"event":"clientRegister","payload":{"clientUuid":null,"clientUuid":"u","name":"n"}}})",
       "duplicate field `clientUuid`"},
      {R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"n","device":"phone"}}})",
       "invalid type: string \"phone\", expected struct ClientDeviceInfo"},
      {R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"n","device":{"os":5}}}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"n","device":{"os":"a","os":"b"}}}})",
       "duplicate field `os`"},
      {R"({"type":"event","event":{"event":"clientRegister","payload":7}})",
       "invalid type: integer `7`, expected struct ClientRegisterPayload"},
      {R"(["event",["clientRegister",["u"]]])",
       "invalid length 1, expected struct ClientRegisterPayload with 3 elements"},
      {R"(["event",["clientRegister",["u","n",null,4]]])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["event",["clientRegister",["u","n",[null,null]]]])",
       "invalid length 2, expected struct ClientDeviceInfo with 3 elements"},
      {R"(["event"])", "invalid length 0, expected struct variant WsClientMessage::Event with 1 element"},
      {R"(["event",["press",12],1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["event",["press"]])", "invalid length 0, expected struct variant ClientEvent::Press with 1 element"},
      {R"(["event",["setBoardId"]])",
       "invalid length 0, expected struct variant ClientEvent::SetBoardId with 1 element"},
      {R"(["event",["press",1,2]])", "invalid length 2, expected 1 element in sequence"},
      {R"(["event",["goBack",1]])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["event",[]])", "missing field `event`"},
  };
  // For the array rows, the length reported leaves out the tag: ["event"] has length 0 and
  // ["press",1,2] length 2. Too few elements name the type that was expected, too many name just
  // the count. A clientRegister array may stop after the name, as the accepted [null,"n"] shows,
  // so ["u"] fails for lacking the name. A device array needs all three places, though the object
  // form may omit any of them.
  expect_refuses<WsClientMessage>(cases);
}

}  // namespace
