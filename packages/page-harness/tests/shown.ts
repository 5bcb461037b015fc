// Texts as the pages show them: short words are kept to the next with no-break spaces, so a
// space of the text matches a space or a no-break space.
const spaced = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ /g, "[ \u00a0]");

/** Matches `text` as the whole of a shown text. */
export const shown = (text: string) => new RegExp(`^${spaced(text)}$`);

/** Matches `text` anywhere in a shown text. */
export const has = (text: string) => new RegExp(spaced(text));
