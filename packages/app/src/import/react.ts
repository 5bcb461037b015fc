// The import store for components: the job and whether its dialog shows, and the labels the home
// screen's "More" menu shows for it.
import { useSyncExternalStore } from "react";
import type { Translator } from "../i18n/translator";
import { importState, overallPercent, subscribeImport, underWay, type ImportJob } from "./job";
import { addImportTexts } from "../i18n/catalogs/import-en";

addImportTexts();

export function useImport(): { job: ImportJob | null; open: boolean } {
  return useSyncExternalStore(subscribeImport, importState, importState);
}

/** "Importing <title>, <n>%" while a job is under way, else "Import a recording". */
export function importLabel(job: ImportJob | null, t: Translator): string {
  return underWay(job) ? t("importing.importingLabel", job!.title, overallPercent(job!.files)) : t("importing.menuEntry");
}
