// The forms of each `plural` call made while a catalog's text is made, filled by the catalog
// check's watch on the format module (catalogs.test.ts) and read by catalog-check.ts.
export const pluralCalls: { code: string; forms: Record<string, string> }[] = [];
