// What a device says about itself when it registers: its kind, operating system and browser as short
// names, and the name it starts with.

import type { DeviceInfo } from "./messages";

export interface Screen {
  /** The viewport's size in CSS pixels. */
  width: number;
  height: number;
  /** Whether the device has a touch screen. */
  touch: boolean;
}

/** A touch screen whose shorter side is at least this wide (CSS pixels) is a tablet. */
const TABLET_MIN_SIDE = 600;

export function deviceType(screen: Screen): DeviceInfo["type"] {
  if (!screen.touch) return "desktop";
  return Math.min(screen.width, screen.height) >= TABLET_MIN_SIDE ? "tablet" : "mobile";
}

export function osName(userAgent: string, touch: boolean): string | null {
  if (/Android/.test(userAgent)) return "Android";
  if (/iPhone|iPad|iPod/.test(userAgent)) return "iOS";
  // A tablet that asks for the desktop site names the desktop system; its touch screen gives it away.
  if (/Macintosh|Mac OS X/.test(userAgent)) return touch ? "iOS" : "macOS";
  if (/CrOS/.test(userAgent)) return "ChromeOS";
  if (/Windows/.test(userAgent)) return "Windows";
  if (/Linux|X11/.test(userAgent)) return "Linux";
  return null;
}

// Checked in order: browsers built on another name that browser's token too.
const browsers: ReadonlyArray<[RegExp, string]> = [
  [/\bEdg(e|A|iOS)?\//, "Edge"],
  [/\b(OPR|Opera)\//, "Opera"],
  [/\bSamsungBrowser\//, "Samsung Internet"],
  [/\b(Firefox|FxiOS)\//, "Firefox"],
  [/\b(HeadlessChrome|Chrome|CriOS|Chromium)\//, "Chrome"],
  [/\bSafari\//, "Safari"],
];

export function browserName(userAgent: string): string | null {
  for (const [pattern, name] of browsers) {
    if (pattern.test(userAgent)) return name;
  }
  return null;
}

export function describeDevice(userAgent: string, screen: Screen): DeviceInfo {
  return { type: deviceType(screen), os: osName(userAgent, screen.touch), browser: browserName(userAgent) };
}

// An Apple device is called what its owner calls it: every iPad and iPhone runs iOS, which tells two
// of them apart no better than it tells a tablet from a phone.
const appleDevices: Partial<Record<DeviceInfo["type"], string>> = { tablet: "iPad", mobile: "iPhone" };

/** The name a device starts with, such as "Chrome on Android" or "Safari on iPad". */
export function defaultName(device: DeviceInfo): string {
  const place = device.os === "iOS" ? appleDevices[device.type] ?? device.os : device.os;
  if (device.browser && place) return `${device.browser} on ${place}`;
  return device.browser ?? place ?? "Browser";
}
