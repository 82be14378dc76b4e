// The deck's records as the program writes them, the same on the device channel and in the desktop's
// command answers: every key present, an absent value as null.

export type TextAlign = "top" | "middle" | "bottom";
export type IconColorMode = "stroke" | "fill" | "original";

export interface TitleDto {
  value: string | null;
  align: TextAlign | null;
  font: string | null;
  color: string | null;
  size: number | null;
}

export interface IconDto {
  id: number | null;
  path: string;
  version: number;
  color: string | null;
  scale: number | null;
  mode: IconColorMode | null;
}

export interface ColorDto {
  value: string | null;
}

export interface CurrentStateDto {
  id: number | null;
  title: TitleDto | null;
  icon: IconDto | null;
  color: ColorDto | null;
}

export interface ItemStateDto {
  id: number;
  boardId: number;
  row: number;
  col: number;
  state: CurrentStateDto;
}

export interface PageDto {
  boardId: number;
  position: number;
}

export interface BoardStateDto {
  boardId: number;
  uuid: string;
  name: string | null;
  icon: string | null;
  page: PageDto | null;
  autoReturn: boolean;
  items: ItemStateDto[];
}

export interface LayoutDto {
  profileId: number;
  rows: number | null;
  cols: number | null;
}

export interface StyleDto {
  profileId: number;
  spacing: number | null;
  itemBorder: number | null;
  itemBorderColor: string | null;
  itemBorderRadius: number | null;
  itemBackgroundColor: string | null;
  itemBackgroundImage: string | null;
  backgroundImage: string | null;
  backgroundColor: string | null;
}
