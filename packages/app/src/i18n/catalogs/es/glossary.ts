// Spanish: the one word used for each of the interface's recurring concepts.
import type { GlossaryTerm } from "../../catalog";

export const glossary: readonly GlossaryTerm[] = [
  { en: "recording", use: "grabación", avoid: [] },
];
