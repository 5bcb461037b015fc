export * from "./voices";
export * from "./moves";
