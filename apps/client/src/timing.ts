// Every interval of the device's input and connection, in milliseconds.

/** A press held this long sends hold. */
export const HOLD_DELAY_MS = 500;
/** After hold, repeat is sent this often until the release. */
export const REPEAT_INTERVAL_MS = 250;
/** The first try after a lost connection starts within this, at random. */
export const RECONNECT_SPREAD_MS = 50;
/** The wait after the first failed try; it doubles with every further one. */
export const RECONNECT_FIRST_MS = 500;
/** The longest wait between two tries: a program that comes back is found within this. */
export const RECONNECT_MAX_MS = 5_000;
/** Part of each wait taken off at random, so that many devices do not retry in step. */
export const RECONNECT_JITTER = 0.2;
/** A horizontal swipe at least this long turns the page. */
export const SWIPE_MIN_PX = 60;
