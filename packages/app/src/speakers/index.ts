export * from "./voices";
export * from "./moves";
export { startLineSelection } from "./selection";
export { RecordingRail, PanelFailure, useRailPanel, type PanelGuard, type RailPanelContext, type RailPanelName, type RecordingRailProps } from "./rail";
export { SpeakersPanel, searchRunning, SEARCH_GIVE_UP_MS, SEARCH_RELOAD_MS, SEARCH_START_MS, type ClipPlayer, type SearchMark } from "./speakers-panel";
export { PlaceChip, PlacePanel, PlaceChipColors, radiusText, type PlaceKind } from "./place";
export { MoodPanel } from "./mood-panel";
export { WhoSaidWhat, type WhoSaidWhatProps } from "./who-said-what";
export { clipInRuns, useClipPlayer } from "./clip-player";
