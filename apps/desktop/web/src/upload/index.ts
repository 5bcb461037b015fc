export * from "./state";
export * from "./store";
export * from "./sweep";
export * from "./runner";
export * from "./desktop";
