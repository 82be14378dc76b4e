import { describe, expect, it } from "vitest";
import { browserName, defaultName, describeDevice, deviceType, osName } from "./device";

const agents = {
  chromeAndroid:
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile Safari/537.36",
  safariIphone:
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1",
  chromeIphone:
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/126.0 Mobile/15E148 Safari/604.1",
  ipadDesktopSite:
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Safari/605.1.15",
  firefoxLinux: "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0",
  edgeWindows:
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36 Edg/126.0.0.0",
  samsung:
    "Mozilla/5.0 (Linux; Android 13; SM-X700) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/25.0 Chrome/121.0.0.0 Safari/537.36",
  operaMac:
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36 OPR/111.0.0.0",
  chromeOs:
    "Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36",
};

describe("short names from the user agent", () => {
  it.each([
    [agents.chromeAndroid, false, "Android", "Chrome"],
    [agents.safariIphone, true, "iOS", "Safari"],
    [agents.chromeIphone, true, "iOS", "Chrome"],
    [agents.ipadDesktopSite, true, "iOS", "Safari"],
    [agents.ipadDesktopSite, false, "macOS", "Safari"],
    [agents.firefoxLinux, false, "Linux", "Firefox"],
    [agents.edgeWindows, false, "Windows", "Edge"],
    [agents.samsung, true, "Android", "Samsung Internet"],
    [agents.operaMac, false, "macOS", "Opera"],
    [agents.chromeOs, false, "ChromeOS", "Chrome"],
    ["curl/8.0", false, null, null],
  ])("%s", (agent, touch, os, browser) => {
    expect(osName(agent, touch)).toBe(os);
    expect(browserName(agent)).toBe(browser);
  });
});

describe("the kind of device", () => {
  it.each([
    [{ width: 390, height: 844, touch: true }, "mobile"],
    [{ width: 844, height: 390, touch: true }, "mobile"],
    [{ width: 820, height: 1180, touch: true }, "tablet"],
    [{ width: 1180, height: 820, touch: true }, "tablet"],
    [{ width: 390, height: 844, touch: false }, "desktop"],
    [{ width: 1920, height: 1080, touch: false }, "desktop"],
  ])("%o is %s", (screen, type) => {
    expect(deviceType(screen)).toBe(type);
  });
});

const phone = { width: 390, height: 844, touch: true };
const tablet = { width: 820, height: 1180, touch: true };

describe("the name a device starts with", () => {
  it.each([
    [agents.chromeAndroid, phone, "Chrome on Android"],
    [agents.safariIphone, phone, "Safari on iPhone"],
    [agents.chromeIphone, phone, "Chrome on iPhone"],
    // An iPad asks for the desktop site by default, and says it is a Mac.
    [agents.ipadDesktopSite, tablet, "Safari on iPad"],
    [agents.ipadDesktopSite, { ...tablet, touch: false }, "Safari on macOS"],
    [agents.samsung, tablet, "Samsung Internet on Android"],
    ["Mozilla/5.0 (Nintendo) Firefox/1.0", phone, "Firefox"],
    ["curl/8.0", phone, "Browser"],
  ])("%s on %o gives %s", (agent, screen, name) => {
    expect(defaultName(describeDevice(agent, screen))).toBe(name);
  });
});
