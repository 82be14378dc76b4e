// The exact bytes of every record as each of its readers receives it: the frames a device gets, the
// answers of the window's commands, the two documents of a profile archive and the item state
// document kept with an item. Each record is written from one fixture that fills every member (texts
// that need escaping, negative numbers, every enumeration) and from one that fills none, so that a
// member renamed, reordered, dropped or spelled another way changes a byte here.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "application/transfer/profile_archive.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "persistence/state_document.hpp"
#include "server/messages/client_outbound.hpp"

namespace korvel {
namespace {

namespace msg = server::messages;
namespace services = application::services;
namespace transfer = application::transfer;
using domain::ColorState;
using domain::IconColorMode;
using domain::IconState;
using domain::TextAlign;
using domain::TitleState;
using support::json::to_json_text;

struct Case {
  std::string_view name;
  std::function<std::string()> write;
  std::string_view bytes;
};

void expect_bytes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(c.write(), c.bytes) << c.name;
  }
}

TitleState full_title() { return TitleState{"Mute \"all\"\n\u00e9\x01", TextAlign::Bottom, "Sans", "#0a0b0c", -3}; }
IconState full_icon() { return IconState{12, "/files/a b.svg", 5, "#fff", 80, IconColorMode::Original}; }
IconState bare_icon() { return IconState{std::nullopt, "", 0, std::nullopt, std::nullopt, std::nullopt}; }
ColorState full_color() { return ColorState{"#123456"}; }

domain::Style full_style() {
  return domain::Style{2, 4, 1, "#111", 6, "#222", "/files/item.png", "/files/page.png", "#333"};
}
domain::Style bare_style() {
  domain::Style style;
  style.profile_id = 2;
  return style;
}
domain::Layout full_layout() { return domain::Layout{2, 3, 5}; }

msg::ItemPayload full_item_payload() {
  return msg::ItemPayload{7, 4, 0, -1, msg::StatePayload{11, full_title(), full_icon(), full_color()}};
}
msg::ItemPayload bare_item_payload() { return msg::ItemPayload{0, 4, 1, 2, msg::StatePayload{}}; }

msg::GetStyleDto style_payload(const domain::Style& s) {
  return msg::GetStyleDto{s.profile_id,         s.spacing,
                          s.item_border,        s.item_border_color,
                          s.item_border_radius, s.item_background_color,
                          s.item_background_image, s.background_image,
                          s.background_color};
}

std::string device_frame(msg::ClientOutboundEvent event) {
  msg::ClientOutboundMessage message{
      decltype(msg::ClientOutboundMessage::value)(std::in_place_index<0>, std::move(event))};
  auto text = message.to_json();
  return text ? *text : std::string("<refused>");
}

msg::ClientStatePayload client_state() {
  msg::BoardStatePayload paged{4, "b-4", "Main \\ one", "/files/b.svg", msg::PagePayload{4, 2}, true,
                               {full_item_payload(), bare_item_payload()}};
  msg::BoardStatePayload hidden{9, "b-9", std::nullopt, std::nullopt, std::nullopt, false, {}};
  return msg::ClientStatePayload{"c-1",
                                 2,
                                 4,
                                 {paged, hidden},
                                 msg::GetLayoutDto{2, 3, 5},
                                 style_payload(full_style())};
}

TEST(WireRecordBytes, DeviceFrames) {
  using E = msg::ClientOutboundEvent;
  msg::ClientStatePayload unstyled{"c-2", 1, 1, {}, msg::GetLayoutDto{1, std::nullopt, std::nullopt},
                                   style_payload(bare_style())};
  const std::vector<Case> cases{
      {"items state, every part", [] { return device_frame({E::ItemsState{{full_item_payload()}}}); },
       R"({"type":"event","event":{"event":"itemsState","payload":[{"id":7,"boardId":4,"row":0,"col":-1,)"
       R"("state":{"id":11,"title":{"value":"Mute \"all\"\né\u0001","align":"bottom","font":"Sans",)"
       R"("color":"#0a0b0c","size":-3},"icon":{"id":12,"path":"/files/a b.svg","version":5,"color":"#fff",)"
       R"("scale":80,"mode":"original"},"color":{"value":"#123456"}}}]}})"},
      {"items state, deleted item", [] { return device_frame({E::ItemsState{{bare_item_payload()}}}); },
       R"({"type":"event","event":{"event":"itemsState","payload":[{"id":0,"boardId":4,"row":1,"col":2,)"
       R"("state":{"id":null,"title":null,"icon":null,"color":null}}]}})"},
      {"client state", [] { return device_frame({E::ClientState{client_state()}}); },
       R"({"type":"event","event":{"event":"clientState","payload":{"clientUuid":"c-1","profileId":2,"boardId":4,)"
       R"("boards":[{"boardId":4,"uuid":"b-4","name":"Main \\ one","icon":"/files/b.svg",)"
       R"("page":{"boardId":4,"position":2},"autoReturn":true,"items":[{"id":7,"boardId":4,"row":0,"col":-1,)"
       R"("state":{"id":11,"title":{"value":"Mute \"all\"\né\u0001","align":"bottom","font":"Sans",)"
       R"("color":"#0a0b0c","size":-3},"icon":{"id":12,"path":"/files/a b.svg","version":5,"color":"#fff",)"
       R"("scale":80,"mode":"original"},"color":{"value":"#123456"}}},{"id":0,"boardId":4,"row":1,"col":2,)"
       R"("state":{"id":null,"title":null,"icon":null,"color":null}}]},{"boardId":9,"uuid":"b-9","name":null,)"
       R"("icon":null,"page":null,"autoReturn":false,"items":[]}],"layout":{"profileId":2,"rows":3,"cols":5},)"
       R"("style":{"profileId":2,"spacing":4,"itemBorder":1,"itemBorderColor":"#111","itemBorderRadius":6,)"
       R"("itemBackgroundColor":"#222","itemBackgroundImage":"/files/item.png","backgroundImage":"/files/page.png",)"
       R"("backgroundColor":"#333"}}}})"},
      {"client state, no layout or style", [&] { return device_frame({E::ClientState{unstyled}}); },
       R"({"type":"event","event":{"event":"clientState","payload":{"clientUuid":"c-2","profileId":1,"boardId":1,)"
       R"("boards":[],"layout":{"profileId":1,"rows":null,"cols":null},"style":{"profileId":2,"spacing":null,)"
       R"("itemBorder":null,"itemBorderColor":null,"itemBorderRadius":null,"itemBackgroundColor":null,)"
       R"("itemBackgroundImage":null,"backgroundImage":null,"backgroundColor":null}}}})"},
      {"connection pending", [] { return device_frame({E::ConnectionPending{}}); },
       R"({"type":"event","event":{"event":"connectionPending"}})"},
      {"connection rejected", [] { return device_frame({E::ConnectionRejected{msg::RejectionReason::denied}}); },
       R"({"type":"event","event":{"event":"connectionRejected","reason":"Denied"}})"},
      {"profile changed", [] { return device_frame({E::ProfileChanged{-5}}); },
       R"({"type":"event","event":{"event":"profileChanged","payload":-5}})"},
      {"current state changed", [] { return device_frame({E::CurrentStateChanged{}}); },
       R"({"type":"event","event":{"event":"currentStateChanged"}})"},
  };
  expect_bytes(cases);
}

template <class T>
std::string answer(T value) {
  return *desktop::frontend::commands::respond(domain::Result<T>(std::move(value)));
}

TEST(WireRecordBytes, WindowAnswers) {
  const std::vector<Case> cases{
      {"title", [] { return to_json_text(full_title()); },
       R"({"value":"Mute \"all\"\né\u0001","align":"bottom","font":"Sans","color":"#0a0b0c","size":-3})"},
      {"empty title", [] { return to_json_text(TitleState{}); },
       R"({"value":null,"align":null,"font":null,"color":null,"size":null})"},
      {"icon", [] { return to_json_text(full_icon()); },
       R"({"id":12,"path":"/files/a b.svg","version":5,"color":"#fff","scale":80,"mode":"original"})"},
      {"bare icon", [] { return to_json_text(bare_icon()); },
       R"({"id":null,"path":"","version":0,"color":null,"scale":null,"mode":null})"},
      {"colour", [] { return to_json_text(full_color()); }, R"({"value":"#123456"})"},
      {"style", [] { return answer(full_style()); },
       R"({"success":true,"data":{"profileId":2,"spacing":4,"itemBorder":1,"itemBorderColor":"#111",)"
       R"("itemBorderRadius":6,"itemBackgroundColor":"#222","itemBackgroundImage":"/files/item.png",)"
       R"("backgroundImage":"/files/page.png","backgroundColor":"#333"},"error":null})"},
      {"profile", [] { return answer(domain::Profile{2, "P \"1\"", full_layout(), bare_style()}); },
       R"({"success":true,"data":{"id":2,"name":"P \"1\"","layout":{"profileId":2,"rows":3,"cols":5},)"
       R"("style":{"profileId":2,"spacing":null,"itemBorder":null,"itemBorderColor":null,"itemBorderRadius":null,)"
       R"("itemBackgroundColor":null,"itemBackgroundImage":null,"backgroundImage":null,"backgroundColor":null}},)"
       R"("error":null})"},
      {"board state",
       [] {
         services::BoardStateDto board{4, "b-4", "Main", std::nullopt, domain::Page{4, 2}, true, {}};
         board.items.push_back(services::ItemStateDto{
             7, 4, 0, -1, services::CurrentStateDto{11, full_title(), full_icon(), full_color()}});
         board.items.push_back(services::ItemStateDto{8, 4, 1, 2, std::nullopt});
         return answer(std::optional(board));
       },
       R"({"success":true,"data":{"boardId":4,"uuid":"b-4","name":"Main","icon":null,)"
       R"("page":{"boardId":4,"position":2},"autoReturn":true,"items":[{"id":7,"boardId":4,"row":0,"col":-1,)"
       R"("state":{"id":11,"title":{"value":"Mute \"all\"\né\u0001","align":"bottom","font":"Sans",)"
       R"("color":"#0a0b0c","size":-3},"icon":{"id":12,"path":"/files/a b.svg","version":5,"color":"#fff",)"
       R"("scale":80,"mode":"original"},"color":{"value":"#123456"}}},{"id":8,"boardId":4,"row":1,"col":2,)"
       R"("state":{"id":null,"title":null,"icon":null,"color":null}}]},"error":null})"},
      {"current state, parts absent",
       [] { return to_json_text(services::CurrentStateDto{3, std::nullopt, bare_icon(), std::nullopt}); },
       R"({"id":3,"title":null,"icon":{"id":null,"path":"","version":0,"color":null,"scale":null,"mode":null},)"
       R"("color":null})"},
  };
  expect_bytes(cases);
}

transfer::TransferProfileArchive full_archive() {
  transfer::TransferItem item{.row = -1, .col = 2};
  item.states.push_back(transfer::TransferState{
      .name = "On",
      .title = transfer::TransferTitle{"Mute \"all\"", TextAlign::Middle, "Sans", "#0a0b0c", -3},
      .icon = transfer::TransferIcon{"/files/a.svg", "#fff", 80, "stroke"},
      .color = transfer::TransferColor{"#123456"}});
  item.states.push_back(transfer::TransferState{});
  item.triggers.push_back(transfer::TransferTrigger{
      .type = "press", .actions = {transfer::TransferAction{.type = "sound", .group = "system", .settings = "{}"}}});
  transfer::TransferBoard paged{.uuid = "b-4", .name = "Main", .icon = "/files/b.svg",
                                .page = transfer::TransferPage{2}, .auto_return = true, .items = {item}};
  transfer::TransferBoard hidden{.uuid = "b-9"};
  return transfer::TransferProfileArchive{
      .name = "P",
      .layout = transfer::TransferLayout{.rows = 3},
      .style = transfer::TransferStyle{.spacing = 4,
                                       .item_border = 1,
                                       .item_border_color = "#111",
                                       .item_border_radius = 6,
                                       .item_background_color = "#222",
                                       .item_background_image = "/files/item.png",
                                       .background_color = "#333"},
      .boards = {paged, hidden}};
}

constexpr std::string_view full_archive_text = R"({
  "name": "P",
  "layout": {
    "rows": 3,
    "cols": null
  },
  "style": {
    "spacing": 4,
    "itemBorder": 1,
    "itemBorderColor": "#111",
    "itemBorderRadius": 6,
    "itemBackgroundColor": "#222",
    "itemBackgroundImage": "/files/item.png",
    "backgroundImage": null,
    "backgroundColor": "#333"
  },
  "boards": [
    {
      "uuid": "b-4",
      "name": "Main",
      "icon": "/files/b.svg",
      "page": {
        "position": 2
      },
      "autoReturn": true,
      "items": [
        {
          "row": -1,
          "col": 2,
          "states": [
            {
              "name": "On",
              "title": {
                "value": "Mute \"all\"",
                "align": "middle",
                "font": "Sans",
                "color": "#0a0b0c",
                "size": -3
              },
              "icon": {
                "path": "/files/a.svg",
                "color": "#fff",
                "scale": 80,
                "mode": "stroke"
              },
              "color": {
                "value": "#123456"
              }
            },
            {
              "name": null,
              "title": null,
              "icon": null,
              "color": null
            }
          ],
          "triggers": [
            {
              "type": "press",
              "actions": [
                {
                  "type": "sound",
                  "group": "system",
                  "settings": "{}",
                  "enabled": true,
                  "children": {}
                }
              ]
            }
          ],
          "events": []
        }
      ]
    },
    {
      "uuid": "b-9",
      "name": null,
      "icon": null,
      "page": null,
      "autoReturn": false,
      "items": []
    }
  ]
})";

TEST(WireRecordBytes, ArchiveDocuments) {
  const std::vector<Case> cases{
      {"manifest", [] { return transfer::write_manifest({"korvel-profile", 1}); },
       "{\n  \"format\": \"korvel-profile\",\n  \"version\": 1\n}"},
      {"profile", [] { return transfer::write_profile(full_archive()); }, full_archive_text},
      {"profile without layout or style",
       [] { return transfer::write_profile(transfer::TransferProfileArchive{.name = "Q"}); },
       "{\n  \"name\": \"Q\",\n  \"layout\": null,\n  \"style\": null,\n  \"boards\": []\n}"},
  };
  expect_bytes(cases);
  // What the exporter writes, the importer reads back whole.
  EXPECT_EQ(transfer::read_profile(full_archive_text), full_archive());
}

// What the importer makes of a profile's layout and style, as the exporter would write it again.
std::string imported(std::string_view text) {
  auto read = transfer::read_profile(text);
  return read ? transfer::write_profile(*read) : read.error();
}

TEST(WireRecordBytes, ArchiveLayoutAndStyleReading) {
  const std::vector<Case> cases{
      {"array forms",
       [] {
         return imported(R"({"name":"P","boards":[],"layout":[null,2],)"
                         R"("style":[4,1,"#111",6,"#222","/files/item.png",null,"#333"]})");
       },
       "{\n  \"name\": \"P\",\n  \"layout\": {\n    \"rows\": null,\n    \"cols\": 2\n  },\n  \"style\": {\n"
       "    \"spacing\": 4,\n    \"itemBorder\": 1,\n    \"itemBorderColor\": \"#111\",\n"
       "    \"itemBorderRadius\": 6,\n    \"itemBackgroundColor\": \"#222\",\n"
       "    \"itemBackgroundImage\": \"/files/item.png\",\n    \"backgroundImage\": null,\n"
       "    \"backgroundColor\": \"#333\"\n  },\n  \"boards\": []\n}"},
      {"an owner in the document is not a member",
       [] { return imported(R"({"name":"P","boards":[],"layout":{"profileId":3,"cols":2},"style":{"profileId":3}})"); },
       "{\n  \"name\": \"P\",\n  \"layout\": {\n    \"rows\": null,\n    \"cols\": 2\n  },\n  \"style\": {\n"
       "    \"spacing\": null,\n    \"itemBorder\": null,\n    \"itemBorderColor\": null,\n"
       "    \"itemBorderRadius\": null,\n    \"itemBackgroundColor\": null,\n    \"itemBackgroundImage\": null,\n"
       "    \"backgroundImage\": null,\n    \"backgroundColor\": null\n  },\n  \"boards\": []\n}"},
      {"a number as text", [] { return imported(R"({"name":"P","boards":[],"style":{"spacing":"4"}})"); },
       "invalid type: string \"4\", expected i32 at line 1 column 46"},
      {"a colour as a number", [] { return imported(R"({"name":"P","boards":[],"style":{"itemBorderColor":5}})"); },
       "invalid type: integer `5`, expected a string at line 1 column 52"},
      {"a member twice", [] { return imported(R"({"name":"P","boards":[],"layout":{"rows":1,"rows":2}})"); },
       "duplicate field `rows` at line 1 column 49"},
      {"too short an array", [] { return imported(R"({"name":"P","boards":[],"layout":[1]})"); },
       "invalid length 1, expected struct TransferLayout with 2 elements at line 1 column 36"},
      {"too long an array", [] { return imported(R"({"name":"P","boards":[],"style":[1,2,"a",3,"b","c","d","e",9]})"); },
       "trailing characters at line 1 column 60"},
      {"not a record", [] { return imported(R"({"name":"P","boards":[],"style":"wide"})"); },
       "invalid type: string \"wide\", expected struct TransferStyle at line 1 column 38"},
  };
  expect_bytes(cases);
}

domain::StateSnapshot full_snapshot() {
  return domain::StateSnapshot{11, "0f8fad5b-d9cb-469f-a165-70867728950e", full_title(), full_icon(), full_color()};
}

std::string state_document(const std::optional<domain::StateSnapshot>& snapshot) {
  auto text = persistence::encode_item_state(snapshot);
  if (!text) return "<refused>";
  return text->value_or("<none>");
}

constexpr std::string_view full_state_text =
    R"({"id":11,"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","title":{"value":"Mute \"all\"\né\u0001",)"
    R"("align":"Bottom","font":"Sans","color":"#0a0b0c","size":-3},"icon":{"id":12,"path":"/files/a b.svg",)"
    R"("version":5,"color":"#fff","scale":80,"mode":"original"},"color":{"value":"#123456"}})";

TEST(WireRecordBytes, StateDocument) {
  const std::vector<Case> cases{
      {"every part", [] { return state_document(full_snapshot()); }, full_state_text},
      {"title alignments",
       [] {
         std::string out;
         for (TextAlign align : {TextAlign::Top, TextAlign::Middle}) {
           domain::StateSnapshot s;
           s.title = TitleState{.align = align};
           out += state_document(s);
         }
         return out;
       },
       R"({"id":null,"uuid":null,"title":{"value":null,"align":"Top","font":null,"color":null,"size":null},)"
       R"("icon":null,"color":null})"
       R"({"id":null,"uuid":null,"title":{"value":null,"align":"Middle","font":null,"color":null,"size":null},)"
       R"("icon":null,"color":null})"},
      {"no parts", [] { return state_document(domain::StateSnapshot{}); },
       R"({"id":null,"uuid":null,"title":null,"icon":null,"color":null})"},
      {"no snapshot", [] { return state_document(std::nullopt); }, "<none>"},
  };
  expect_bytes(cases);
  // The item rows read back what was written.
  EXPECT_EQ(persistence::decode_item_state(full_state_text), full_snapshot());
}

}  // namespace
}  // namespace korvel
