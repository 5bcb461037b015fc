// The island page's view and theme, apart from the rest of the application so that its page loads
// only what it shows.
export { BAR_COUNT, DRAG_DISTANCE, FADE_OUT_MS, IslandView, barScale, type IslandBridge } from "./view";
export { applyTheme, followTheme } from "./theme";
