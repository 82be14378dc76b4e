// How a key looks: one set of rules for the device's board and the desktop's grid, so that the two
// draw the same item the same way. Pure: each app puts the answer into its own elements.

export type Align = "top" | "middle" | "bottom";

export interface FaceTitle {
  value: string | null;
  align: Align | null;
  font: string | null;
  color: string | null;
  size: number | null;
}

export interface FaceIcon {
  path: string;
  color: string | null;
  scale: number | null;
  mode: "stroke" | "fill" | "original" | null;
}

export interface FaceState {
  title: FaceTitle | null;
  icon: FaceIcon | null;
  color: { value: string | null } | null;
}

export interface FaceStyle {
  itemBorder: number | null;
  itemBorderColor: string | null;
  itemBorderRadius: number | null;
  itemBackgroundColor: string | null;
}

export interface Face {
  /** The key's fill: the state's colour, else the profile's item background, else the app's own. */
  background: string | null;
  /** A CSS border, or null for none. */
  border: string | null;
  radius: number | null;
  icon: { path: string; tint: string | null; scalePercent: number } | null;
  /** Laid over the whole key; `justify` places it along the key's height. */
  /** `fontSize` is a CSS length in the key's side, which the grid gives as the custom property --key. */
  title: { text: string; justify: "flex-start" | "center" | "flex-end"; color: string | null; font: string | null;
           fontSize: string } | null;
}

/** The key size a title's stored size is meant for: on a key twice as large the title is twice as large. */
export const REFERENCE_KEY_PX = 72;
/** A title of no stored size. */
export const DEFAULT_TITLE_PX = 14;

const justify = { top: "flex-start", middle: "center", bottom: "flex-end" } as const;

/**
 * The face of a key. A title of no alignment sits in the middle of a key
 * without an icon and at the bottom of one with an icon, so that it does not cover the picture. An icon
 * is tinted by its colour unless it keeps its original colours.
 */
export function keyFace(state: FaceState, style: FaceStyle): Face {
  const icon = state.icon && state.icon.path !== "" ? state.icon : null;
  const title = state.title?.value ? state.title : null;
  const border = style.itemBorder !== null && style.itemBorder > 0
    ? `${style.itemBorder}px solid ${style.itemBorderColor ?? "currentColor"}`
    : null;
  return {
    background: state.color?.value ?? style.itemBackgroundColor ?? null,
    border,
    radius: style.itemBorderRadius,
    icon: icon && {
      path: icon.path,
      tint: icon.color && icon.mode !== "original" ? icon.color : null,
      scalePercent: icon.scale !== null && icon.scale > 0 ? Math.min(icon.scale, 100) : 100,
    },
    title: title && {
      text: title.value as string,
      justify: justify[title.align ?? (icon ? "bottom" : "middle")],
      color: title.color,
      font: title.font,
      fontSize: titleSize(title.size),
    },
  };
}

/** A title's size as a share of the key's side: its stored size (or the default) is for the reference key. */
export function titleSize(size: number | null): string {
  const stored = size !== null && size > 0 ? size : DEFAULT_TITLE_PX;
  const share = Math.round((stored / REFERENCE_KEY_PX) * 10000) / 10000;
  return `calc(var(--key, ${REFERENCE_KEY_PX}px) * ${share})`;
}

/**
 * The side of the largest square keys that lay `rows` x `cols` out in `width` x `height`, with `gap` between
 * the keys and around them; never below one pixel.
 */
export function fitKeys(width: number, height: number, rows: number, cols: number, gap: number): number {
  const across = (width - gap * (cols + 1)) / cols;
  const down = (height - gap * (rows + 1)) / rows;
  return Math.max(1, Math.floor(Math.min(across, down)));
}
