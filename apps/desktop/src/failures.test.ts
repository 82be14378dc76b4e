import { describe, expect, it } from "vitest";
import { fileName, formatSize, soundRefused, stepFailed } from "./failures";

describe("a size in words", () => {
  it.each([
    [0, "0 bytes"],
    [1, "1 byte"],
    [999, "999 bytes"],
    [820_000, "820 KB"],
    [9_500_000, "9.5 MB"],
    [10_000_000, "10 MB"],
    [524_288_000, "524 MB"],
    [1_200_000_000, "1.2 GB"],
  ])("%d bytes are %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("a refused sound is named, with what to do", () => {
  const path = "/home/ana/Downloads/notaudio.wav";
  it.each([
    ["Infrastructure error: Unsupported audio format in '/home/ana/Downloads/notaudio.wav': Invalid data found when processing input",
      "“notaudio.wav” is not a sound Korvel can play, so it was not added. Choose a WAV, MP3, FLAC, AAC (M4A) or Ogg Vorbis sound."],
    ["Infrastructure error: Empty sound file '/home/ana/Downloads/notaudio.wav'",
      "“notaudio.wav” is empty: it holds no sound, so it was not added. Choose a WAV, MP3, FLAC, AAC (M4A) or Ogg Vorbis sound."],
    ["Infrastructure error: Cannot open sound file '/home/ana/Downloads/notaudio.wav': Permission denied",
      "“notaudio.wav” cannot be read, so it was not added. Check that you may read it, or choose another file."],
    ["Infrastructure error: file not found: /home/ana/Downloads/notaudio.wav",
      "“notaudio.wav” is not there any more, or is not a file. Choose another one."],
    ["Infrastructure error: No space left on device",
      "“notaudio.wav” could not be copied into Korvel's data folder. Check that the disk has room for it, then choose it again."],
  ])("%s", (error, words) => {
    expect(soundRefused(path, error)).toBe(words);
  });
  it("by the last part of its path", () => {
    expect(fileName("/a/b/c d.wav")).toBe("c d.wav");
    expect(fileName("plain.wav")).toBe("plain.wav");
  });
});

describe("a failed step in plain words", () => {
  it.each([
    ["system.play-sound", "NotAudio", "Board 1", "“NotAudio” on the board “Board 1” could not play its sound"],
    ["system.play-sound", "row 1, column 2", null, "“row 1, column 2” could not play its sound"],
    ["system.play-sound", null, null, "An item could not play its sound"],
  ])("%s on %s of %s", (action, item, board, start) => {
    expect(stepFailed(action, item, board)?.startsWith(start)).toBe(true);
  });
  it.each([
    ["Infrastructure error: Unsupported audio format in '/home/ana/.local/share/Korvel/files/bell.wav': Invalid data", " “bell.wav”:"],
    ["Infrastructure error: Cannot open sound file '/data/files/it's.mp3': No such file or directory", " “it's.mp3”:"],
    ["Infrastructure error: Empty sound file '/data/files/quiet.wav'", " “quiet.wav”:"],
    ["Infrastructure error: the output device is gone", ":"],
  ])("names the file %s quotes by its own name", (error, named) => {
    expect(stepFailed("system.play-sound", "Bell", "Home", error)).toBe(`“Bell” on the board “Home” could not play its sound${named} ` +
      "its file is missing, or is not a sound Korvel can play. Choose another file in the item's Play sound action.");
  });
  it("only for the actions that need them", () => {
    expect(stepFailed("system.hotkey", "Mute", "Home")).toBeNull();
  });
});
