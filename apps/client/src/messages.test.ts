import { describe, expect, it } from "vitest";
import { clientRegister, gesture, goBack, readMessage, setBoardId } from "./messages";

describe("frames the device sends", () => {
  it.each([
    [clientRegister(null, "Kitchen tablet", { type: "tablet", os: "Android", browser: "Chrome" }),
     '{"type":"event","event":{"event":"clientRegister","payload":{"clientUuid":null,"name":"Kitchen tablet","device":{"type":"tablet","os":"Android","browser":"Chrome"}}}}'],
    [clientRegister("u-1", "", { type: "desktop", os: null, browser: null }),
     '{"type":"event","event":{"event":"clientRegister","payload":{"clientUuid":"u-1","name":"","device":{"type":"desktop","os":null,"browser":null}}}}'],
    [gesture("press", 12), '{"type":"event","event":{"event":"press","payload":12}}'],
    [gesture("repeat", -1), '{"type":"event","event":{"event":"repeat","payload":-1}}'],
    [setBoardId("u-1", 3, 4),
     '{"type":"event","event":{"event":"setBoardId","payload":{"clientUuid":"u-1","profileId":3,"boardId":4}}}'],
    [goBack(), '{"type":"event","event":{"event":"goBack"}}'],
  ])("%s", (built, wire) => {
    expect(built).toBe(wire);
  });

  it("escapes a name that holds quotes and control characters", () => {
    const name = 'a"b\\c\n';
    const frame = JSON.parse(clientRegister(null, name, { type: "mobile", os: null, browser: null }));
    expect(frame.event.payload.name).toBe(name);
  });
});

const empty = '{"id":null,"title":null,"icon":null,"color":null}';
const full =
  '{"id":7,"title":{"value":"On","align":"middle","font":null,"color":"#fff","size":14},' +
  '"icon":{"id":3,"path":"/files/a.svg","version":1,"color":null,"scale":null,"mode":"stroke"},"color":{"value":"#123"}}';
const clientState =
  '{"type":"event","event":{"event":"clientState","payload":{"clientUuid":"u","profileId":1,"boardId":1,' +
  '"boards":[{"boardId":1,"uuid":"b1","name":"Home","icon":null,"page":{"boardId":1,"position":0},"autoReturn":false,' +
  `"items":[{"id":10,"boardId":1,"row":0,"col":0,"state":${full}}]}],` +
  '"layout":{"profileId":1,"rows":null,"cols":null},' +
  '"style":{"profileId":1,"spacing":null,"itemBorder":null,"itemBorderColor":null,"itemBorderRadius":null,' +
  '"itemBackgroundColor":null,"itemBackgroundImage":null,"backgroundImage":null,"backgroundColor":null}}}}';

describe("reading what the program sends", () => {
  it.each([
    ['{"type":"event","event":{"event":"connectionPending"}}', { event: "connectionPending" }],
    ['{"type":"event","event":{"event":"connectionRejected","reason":"Denied"}}',
     { event: "connectionRejected", reason: "Denied" }],
    ['{"type":"event","event":{"event":"connectionRejected","reason":"Blocked"}}',
     { event: "connectionRejected", reason: "Blocked" }],
    ['{"type":"event","event":{"event":"clientDeleted"}}', { event: "clientDeleted" }],
    ['{"type":"event","event":{"event":"currentStateChanged"}}', { event: "currentStateChanged" }],
    ['{"type":"event","event":{"event":"profileChanged","payload":3}}', { event: "profileChanged", payload: 3 }],
    [`{"type":"event","event":{"event":"itemsState","payload":[{"id":0,"boardId":4,"row":1,"col":2,"state":${empty}}]}}`,
     { event: "itemsState", payload: [{ id: 0, boardId: 4, row: 1, col: 2, state: JSON.parse(empty) }] }],
  ])("%s", (wire, read) => {
    expect(readMessage(wire)).toEqual(read);
  });

  it("reads a full clientState", () => {
    const read = readMessage(clientState);
    expect(read?.event).toBe("clientState");
    if (read?.event !== "clientState") return;
    expect(read.payload.boards[0].items[0].state.icon?.mode).toBe("stroke");
    expect(read.payload.layout.rows).toBeNull();
  });

  it.each([
    ["not JSON", "{"],
    ["a response envelope", '{"type":"response","requestId":"r","event":{"event":"getPluginSettings"}}'],
    ["an unknown event", '{"type":"event","event":{"event":"press","payload":1}}'],
    ["an unknown rejection reason", '{"type":"event","event":{"event":"connectionRejected","reason":"Later"}}'],
    ["a profile id as text", '{"type":"event","event":{"event":"profileChanged","payload":"3"}}'],
    ["an item whose state is null",
     '{"type":"event","event":{"event":"itemsState","payload":[{"id":1,"boardId":1,"row":0,"col":0,"state":null}]}}'],
    ["an icon without a path",
     `{"type":"event","event":{"event":"itemsState","payload":[{"id":1,"boardId":1,"row":0,"col":0,"state":${full.replace('"path":"/files/a.svg",', "")}}]}}`],
    ["a clientState without its style", clientState.replace(/,"style":\{[^}]*\}/, "")],
    ["a title that is markup-shaped but not a string",
     clientState.replace('"value":"On"', '"value":{"html":"<b>"}')],
  ])("ignores %s", (_case, wire) => {
    expect(readMessage(wire)).toBeNull();
  });
});
