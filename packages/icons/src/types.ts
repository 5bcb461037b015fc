export type IconWeight = "thin" | "light" | "regular" | "bold" | "fill" | "duotone";
export interface IconPath {
  d: string;
  opacity?: number;
}
export type IconWeights = Record<IconWeight, IconPath[]>;

export type NamedEase = "out" | "in" | "inOut" | "soft" | "linear";
export type Ease = NamedEase | [number, number, number, number];

export interface Track {
  x?: number[];
  y?: number[];
  rotate?: number[];
  scale?: number[];
  scaleX?: number[];
  scaleY?: number[];
  skewX?: number[];
  skewY?: number[];
  opacity?: number[];
  times?: number[];
  ease?: Ease | Ease[];
  origin?: [number, number];
  delay?: number;
  duration?: number;
}

export type Region =
  | { rect: [number, number, number, number] }
  | { circle: [number, number, number] }
  | { polygon: Array<[number, number]> }
  | Region[];

export type PartRegion = Region | "rest";
export interface Part {
  region: PartRegion | Partial<Record<IconWeight, PartRegion>>;
  hidden?: boolean;
}

export interface Motion {
  /** Seconds. */
  duration: number;
  tracks: Record<string, Track>;
  parts?: Record<string, PartRegion | Part>;
  alt?: Motion;
  altWeights?: IconWeight[];
}
