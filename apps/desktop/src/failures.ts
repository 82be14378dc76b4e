// What the window says when something the user asked for failed: first, in plain words, what failed
// and what to do about it, naming the file; the program's own text follows for whoever needs it.

// The last part of a path, as a file manager shows it.
export function fileName(path: string): string {
  const parts = path.split("/").filter((part) => part !== "");
  return parts[parts.length - 1] ?? path;
}

// A size as a file manager shows it: "820 KB", "9.5 MB", "500 MB", "1.2 GB".
export function formatSize(bytes: number): string {
  const units = ["bytes", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  if (unit === 0) return `${bytes} ${bytes === 1 ? "byte" : "bytes"}`;
  return `${value < 10 ? value.toFixed(1).replace(/\.0$/, "") : Math.round(value)} ${units[unit]}`;
}

const playable = "Choose a WAV, MP3, FLAC, AAC (M4A) or Ogg Vorbis sound.";

// The program's refusals at the limits that every profile archive keeps to (the size of one file,
// the size and the number of files of one archive) are plain sentences already: they are shown as
// they are, after the words of what failed.
const fileLimit = "that Korvel keeps of one file";
const archiveLimit = "one profile archive may hold";
const atALimit = (error: string) => error.includes(fileLimit) || error.includes(archiveLimit);
const reason = (error: string) => error.replace(/^Infrastructure error: /, "");

// Why a picked sound was not added, by the program's text of it.
export function soundRefused(path: string, error: string): string {
  const name = `“${fileName(path)}”`;
  if (error.includes(fileLimit)) {
    return `${reason(error)}, so it was not added: every sound Korvel keeps must fit into a profile archive that it can import again. ` +
      "Choose a shorter sound, or one saved as MP3 or Ogg Vorbis, which take far less room.";
  }
  if (error.includes("Empty sound file")) return `${name} is empty: it holds no sound, so it was not added. ${playable}`;
  if (error.includes("Unsupported audio format")) return `${name} is not a sound Korvel can play, so it was not added. ${playable}`;
  if (error.includes("Cannot open sound file")) return `${name} cannot be read, so it was not added. Check that you may read it, or choose another file.`;
  if (error.includes("file not found")) return `${name} is not there any more, or is not a file. Choose another one.`;
  return `${name} could not be copied into Korvel's data folder. Check that the disk has room for it, then choose it again.`;
}

export function pictureRefused(path: string, error: string): string {
  const name = `“${fileName(path)}”`;
  if (error.includes(fileLimit)) return `${reason(error)}, so it was not added. Choose a smaller picture.`;
  if (error.includes("file not found")) return `${name} is not there any more, or is not a file. Choose another one.`;
  return `${name} could not be copied into Korvel's data folder. Check that the disk has room for it, then choose it again.`;
}

// Why an archive was not imported, by the program's text of it. Where importing a copy of the
// same archive could only fail again, nothing is advised.
export function importFailed(path: string, error: string): string {
  const failed = `“${fileName(path)}” could not be imported, and nothing of it was kept`;
  if (atALimit(error)) return `${failed}: ${reason(error)}.`;
  if (/Not a zip archive|Zip archive inconsistent|CRC error|Premature end of file|Read error|Zlib error|Compression method not supported/.test(error)) {
    return `${failed}: it is not a whole zip archive. If it was copied or downloaded from elsewhere, copy it again from there.`;
  }
  if (/Unsupported archive format|specified file not found in archive| at line \d+ column \d+/.test(error)) {
    return `${failed}: it is not a profile archive that this version of Korvel can read.`;
  }
  if (/Can't open file|No such file|Permission denied/.test(error)) {
    return `${failed}: it cannot be read. Check that it is still there and that you may read it.`;
  }
  return `${failed}.`;
}

export function exportFailed(profile: string, path: string, error: string): string {
  if (atALimit(error)) {
    return `${profile} was not exported: ${reason(error)}. Choose smaller sounds or pictures for its items, or remove some, then export it again.`;
  }
  return `${profile} could not be exported to ${path}. Choose a folder you may write to, on a disk with room for the file.`;
}

// A step that failed during a press, in the words of its action, naming the file by its own name
// where the program's text of the failure (`error`) quotes its path; none where the program's own
// message says it plainly enough.
export function stepFailed(action: string, item: string | null, board: string | null, error = ""): string | null {
  if (action !== "system.play-sound") return null;
  const where = item && board ? `“${item}” on the board “${board}”` : item ? `“${item}”` : "An item";
  // The quote that closes the path is the last one before a colon or the end: a name may hold one.
  const path = /'(\/.*)'(?=:|$)/.exec(error)?.[1];
  return `${where} could not play its sound${path ? ` “${fileName(path)}”` : ""}: its file is missing, or is not a sound Korvel can play. ` +
    "Choose another file in the item's Play sound action.";
}
