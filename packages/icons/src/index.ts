export * from "./generated/index";
export { ICON_NAMES } from "./generated/names";
export { IconContext, createIcon, iconHost, trackKeyframes, type IconComponent, type IconProps, type IconTrigger } from "./icon";
export type { IconPath, IconWeight, IconWeights, Motion, Track } from "./types";
export { RobotFace, type RobotFaceHandle, type RobotFaceProps } from "./robot";
