import { describe, expect, it } from "vitest";
import { exportFailed, fileName, formatSize, importFailed, pictureRefused, soundRefused, stepFailed } from "./failures";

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
    ["Infrastructure error: “notaudio.wav” is 70 MB, larger than the 67 MB that Korvel keeps of one file",
      "“notaudio.wav” is 70 MB, larger than the 67 MB that Korvel keeps of one file, so it was not added: every sound Korvel keeps must fit " +
      "into a profile archive that it can import again. Choose a shorter sound, or one saved as MP3 or Ogg Vorbis, which take far less room."],
  ])("%s", (error, words) => {
    expect(soundRefused(path, error)).toBe(words);
  });
  it("a picture too, by its size and the limit", () => {
    expect(pictureRefused("/home/ana/big.png", "Infrastructure error: “big.png” is 70 MB, larger than the 67 MB that Korvel keeps of one file"))
      .toBe("“big.png” is 70 MB, larger than the 67 MB that Korvel keeps of one file, so it was not added. Choose a smaller picture.");
  });
  it("by the last part of its path", () => {
    expect(fileName("/a/b/c d.wav")).toBe("c d.wav");
    expect(fileName("plain.wav")).toBe("plain.wav");
  });
});

describe("a refused import says what and why, and advises only what could end otherwise", () => {
  const failed = "“deck.korvelprofile” could not be imported, and nothing of it was kept";
  it.each([
    ["Infrastructure error: “big.wav” in the archive is larger than the 67 MB that Korvel keeps of one file",
      `${failed}: “big.wav” in the archive is larger than the 67 MB that Korvel keeps of one file.`],
    ["Infrastructure error: the files in the archive come to more than the 537 MB that one profile archive may hold",
      `${failed}: the files in the archive come to more than the 537 MB that one profile archive may hold.`],
    ["Infrastructure error: the archive holds more than 10000 files, more than one profile archive may hold",
      `${failed}: the archive holds more than 10000 files, more than one profile archive may hold.`],
    ["Infrastructure error: CRC error",
      `${failed}: it is not a whole zip archive. If it was copied or downloaded from elsewhere, copy it again from there.`],
    ["Infrastructure error: Not a zip archive",
      `${failed}: it is not a whole zip archive. If it was copied or downloaded from elsewhere, copy it again from there.`],
    ["Unsupported archive format", `${failed}: it is not a profile archive that this version of Korvel can read.`],
    ["Infrastructure error: specified file not found in archive", `${failed}: it is not a profile archive that this version of Korvel can read.`],
    ["Infrastructure error: invalid type: integer `1`, expected a string at line 1 column 11",
      `${failed}: it is not a profile archive that this version of Korvel can read.`],
    ["Infrastructure error: Permission denied", `${failed}: it cannot be read. Check that it is still there and that you may read it.`],
    ["Infrastructure error: database is locked", `${failed}.`],
  ])("%s", (error, words) => {
    expect(importFailed("/home/ana/deck.korvelprofile", error)).toBe(words);
    expect(words).not.toMatch(/export/);
  });
});

describe("a refused export says why", () => {
  it.each([
    ["Infrastructure error: the profile's files come to 600 MB, more than the 537 MB that one profile archive may hold",
      "Studio was not exported: the profile's files come to 600 MB, more than the 537 MB that one profile archive may hold. " +
      "Choose smaller sounds or pictures for its items, or remove some, then export it again."],
    ["Infrastructure error: “huge.wav” is 100 MB, larger than the 67 MB that Korvel keeps of one file: no profile archive can carry it",
      "Studio was not exported: “huge.wav” is 100 MB, larger than the 67 MB that Korvel keeps of one file: no profile archive can carry it. " +
      "Choose smaller sounds or pictures for its items, or remove some, then export it again."],
    ["Infrastructure error: Permission denied",
      "Studio could not be exported to /home/ana/out.korvelprofile. Choose a folder you may write to, on a disk with room for the file."],
  ])("%s", (error, words) => {
    expect(exportFailed("Studio", "/home/ana/out.korvelprofile", error)).toBe(words);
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
