// /app/shared/<id>: a recording someone shared with the user. The share is looked up among those
// shared with the user; one on the application's own origin opens in the window, any other web
// address in the browser while the window goes to the recordings list.
import { useCachedData, useClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { PillButton, Skeleton } from "@zuvo/ui";
import { useEffect, useRef, useState } from "react";
import { NotFoundView } from "../failure/views";
import { useTranslator } from "../i18n/react";
import { usePlatform } from "../platform";
import { isSharedId, shareTarget } from "./model";
import { addSearchTexts } from "../i18n/catalogs/search-en";

addSearchTexts();

interface SharedItem {
  shareId: string;
  url: string;
}

export function SharedRecordingPage({ id }: { id: string }) {
  if (!isSharedId(id)) return <NotFoundView />;
  return <Lookup id={id.toLowerCase()} />;
}

function Lookup({ id }: { id: string }) {
  const t = useTranslator();
  const platform = usePlatform();
  const router = platform.useRouter();
  const client = useClient();
  const { result, reload } = useCachedData<SharedItem[]>("shares.withMe", (c) => c.shares.withMe({}) as Promise<SharedItem[]>);
  // Shares kept from earlier may miss one given since: before saying the link doesn't work, a
  // list read before this page opened is asked for again.
  const keptAtOpen = useRef(result.state === "ready");
  const [fresh, setFresh] = useState<SharedItem[] | "failed" | null>(null);
  const pick = (items: readonly SharedItem[]) => items.find((s) => s.shareId.toLowerCase() === id);
  const kept = result.state === "ready" ? pick(result.data) : undefined;
  const found = kept ?? (Array.isArray(fresh) ? pick(fresh) : undefined);
  const checking = result.state === "ready" && !kept && keptAtOpen.current && fresh === null;
  useEffect(() => {
    if (!checking) return;
    let live = true;
    (client.shares.withMe({}) as Promise<unknown>).then(
      (answer) => live && setFresh(isRefusal(answer) || !Array.isArray(answer) ? "failed" : (answer as SharedItem[])),
      () => live && setFresh("failed"),
    );
    return () => {
      live = false;
    };
  }, [checking, client]);
  const target = found ? shareTarget(found.url, location) : null;
  const gone = useRef(false);
  useEffect(() => {
    if (!target || gone.current) return;
    gone.current = true;
    if ("inside" in target) router.replace(target.inside);
    else {
      platform.openExternal?.(target.outside);
      router.replace("/app/recordings");
    }
  }, [target, router, platform]);

  if (result.state === "loading" || checking || (found && target)) {
    return (
      <div role="status" className="mx-auto flex w-full max-w-content flex-col gap-3 px-6 py-6" data-shared-state="opening">
        <p className="m-0 text-body text-muted">{t("sharedRecording.opening")}</p>
        <Skeleton width="60%" />
      </div>
    );
  }
  if (result.state === "failed" || result.state === "refused" || (!found && fresh === "failed")) {
    return (
      <div role="alert" className="mx-auto flex w-full max-w-content flex-col items-start gap-2 px-6 py-6" data-shared-state="failed">
        <h1 className="m-0 text-title">{t("sharedRecording.failed")}</h1>
        {result.state === "refused" ? <p className="m-0 text-meta text-muted">{result.text}</p> : null}
        <PillButton
          onClick={() => {
            setFresh(null);
            reload();
          }}
        >
          {t("sharedRecording.tryAgain")}
        </PillButton>
      </div>
    );
  }
  return (
    <div className="mx-auto flex w-full max-w-content flex-col gap-2 px-6 py-6" data-shared-state="broken">
      <h1 className="m-0 text-title">{t("sharedRecording.broken")}</h1>
      <p className="m-0 text-body text-muted">{t("sharedRecording.brokenText")}</p>
    </div>
  );
}
