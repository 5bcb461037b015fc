// The header's "Export" button and its dialog. On narrow windows the button gives way and
// "Export" is listed in "More" instead.
import { Export } from "@zuvo/icons";
import { PillButton } from "@zuvo/ui";
import { useEffect, useState } from "react";
import { useTranslator } from "../../i18n/react";
import { ExportDialog, type ExportRecording } from "./export-dialog";
import { addExportTexts } from "../../i18n/catalogs/export-en";

addExportTexts();

/** Windows at most this wide have no room for "Export" in the header. */
const NARROW = "(max-width: 599px)";

/** Whether the header is too narrow for "Export" (it then moves into "More"). */
export function useNarrowHeader(): boolean {
  const [narrow, setNarrow] = useState(() => narrowQuery()?.matches ?? false);
  useEffect(() => {
    const query = narrowQuery();
    if (!query) return;
    const change = () => setNarrow(query.matches);
    change();
    query.addEventListener("change", change);
    return () => query.removeEventListener("change", change);
  }, []);
  return narrow;
}

function narrowQuery(): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(NARROW) : null;
}

export function ExportButton({ recording }: { recording: ExportRecording }) {
  const t = useTranslator();
  const narrow = useNarrowHeader();
  const [open, setOpen] = useState(false);
  return (
    <>
      {narrow ? null : (
        <PillButton onClick={() => setOpen(true)} data-export-button="">
          <Export />
          {t("recordingExport.export")}
        </PillButton>
      )}
      {open ? <ExportDialog recording={recording} onClose={() => setOpen(false)} /> : null}
    </>
  );
}
