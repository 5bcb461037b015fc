// Pictures and clips of a shared screen ("From the screen"): each file fetched, opened with the
// recording's key and shown through an object URL the page keeps while the item is listed.
import { useCacheInvalidate, useCachedData, useClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { Play, X } from "@zuvo/icons";
import { fromBase64, importKeyForOpening, openPiece } from "@zuvo/recorder";
import { ConfirmDialog, PillButton, cn, showToast, useModal } from "@zuvo/ui";
import { useEffect, useRef, useState } from "react";
import { useTranslator } from "../i18n/react";
import { attempt } from "../i18n/translator";
import { useOptionalPlatform } from "../platform";
import type { PagePlayer } from "./audio";
import { durationText, pictureFileName, pictureIsLarge, pictureLabel, type PictureItem } from "./page-model";
import { addRecordingPageTexts } from "../i18n/catalogs/recording-en";

addRecordingPageTexts();

export const picturesKey = (id: string) => `pictures.list:${id}`;
export const PICTURE_TOAST_ID = "recording-picture";

type Opened = { state: "loading" } | { state: "ready"; url: string; blob: Blob } | { state: "failed" };

/**
 * One object URL per listed item, opened from its sealed file; the URLs of items no longer
 * listed (and all of them when the page goes) are released.
 */
function useOpenedPictures(recordingId: string, items: readonly PictureItem[]): Map<string, Opened> {
  const client = useClient();
  const [opened, setOpened] = useState<Map<string, Opened>>(() => new Map());
  const held = useRef(new Map<string, Opened>());
  const key = useRef<Promise<CryptoKey> | null>(null);

  useEffect(() => {
    const wanted = new Set(items.map((i) => i.id));
    let changed = false;
    for (const [id, entry] of held.current) {
      if (wanted.has(id)) continue;
      if (entry.state === "ready") URL.revokeObjectURL(entry.url);
      held.current.delete(id);
      changed = true;
    }
    for (const item of items) {
      if (held.current.has(item.id)) continue;
      held.current.set(item.id, { state: "loading" });
      changed = true;
      key.current ??= client.recordings.playbackKey({ id: recordingId }).then((answer) => {
        if (isRefusal(answer)) throw new Error(answer.error);
        return importKeyForOpening(fromBase64(answer.key));
      });
      const keyPromise = key.current;
      void (async () => {
        let entry: Opened;
        try {
          const cryptoKey = await keyPromise;
          const res = await fetch(item.url);
          if (!res.ok) throw new Error(`status ${res.status}`);
          const plain = await openPiece(new Uint8Array(await res.arrayBuffer()), cryptoKey, { recordingId, deviceId: item.id, run: 0, seq: 0 });
          const blob = new Blob([plain], { type: item.mime });
          entry = { state: "ready", url: URL.createObjectURL(blob), blob };
        } catch {
          if (key.current === keyPromise) key.current = null;
          entry = { state: "failed" };
        }
        if (held.current.get(item.id)?.state !== "loading") {
          // the item went while it opened
          if (entry.state === "ready") URL.revokeObjectURL(entry.url);
          return;
        }
        held.current.set(item.id, entry);
        setOpened(new Map(held.current));
      })();
    }
    if (changed) setOpened(new Map(held.current));
  }, [client, recordingId, items]);

  useEffect(
    () => () => {
      for (const entry of held.current.values()) if (entry.state === "ready") URL.revokeObjectURL(entry.url);
      held.current.clear();
    },
    [],
  );
  return opened;
}

const EMPTY: PictureItem[] = [];

export interface PagePictures {
  items: PictureItem[];
  opened: Map<string, Opened>;
}

/** The recording's pictures and clips, each opened once. */
export function usePictures(recordingId: string): PagePictures {
  const { result } = useCachedData<{ items: PictureItem[] }>(picturesKey(recordingId), (c) => c.pictures.list({ recordingId }) as Promise<{ items: PictureItem[] }>);
  const items = result.state === "ready" ? result.data.items : EMPTY;
  const opened = useOpenedPictures(recordingId, items);
  return { items, opened };
}

/** The pictures tied to a point of the summary, shown under it. */
export function PointPictures({ pictures, point }: { pictures: PagePictures; point: number }) {
  const t = useTranslator();
  const mine = pictures.items.filter((i) => i.kind === "picture" && i.summaryPoint === point);
  if (mine.length === 0) return null;
  return (
    <span className="mt-2 flex flex-col gap-2" data-point-pictures={point}>
      {mine.map((item) => {
        const entry = pictures.opened.get(item.id);
        const label = pictureLabel(item);
        return entry?.state === "ready" ? (
          <img key={item.id} src={entry.url} alt={t.raw(label.key, ...label.args)} className="aspect-video w-full max-w-[24rem] rounded-card object-cover" />
        ) : null;
      })}
    </span>
  );
}

export function Pictures({ recordingId, pictures, player }: { recordingId: string; pictures: PagePictures; player: PagePlayer }) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const { items, opened } = pictures;
  const [viewing, setViewing] = useState<string | null>(null);
  const [removing, setRemoving] = useState<PictureItem | null>(null);
  const [busy, setBusy] = useState(false);
  if (items.length === 0) return null;
  const shown = items.find((i) => i.id === viewing) ?? null;
  const remove = async (item: PictureItem) => {
    const clip = item.kind === "clip";
    setBusy(true);
    const failure = await attempt(() => client.pictures.remove({ recordingId, id: item.id }));
    setBusy(false);
    setRemoving(null);
    if (failure !== null) {
      showToast({ id: PICTURE_TOAST_ID, tone: "error", title: t(clip ? "recordingPage.clipDeleteFailed" : "recordingPage.pictureDeleteFailed"), body: failure });
      return;
    }
    invalidate(picturesKey(recordingId));
    showToast({ id: PICTURE_TOAST_ID, tone: "success", title: t(clip ? "recordingPage.clipDeleted" : "recordingPage.pictureDeleted") });
  };
  return (
    <section data-pictures="" className="flex flex-col gap-2">
      <h2 className="m-0 text-ui font-semibold">
        {t("recordingPage.fromScreen")} <span className="text-soft">{items.length}</span>
      </h2>
      <ul className="m-0 grid list-none auto-rows-[92px] grid-cols-2 gap-2 p-0 md:auto-rows-[112px] md:grid-cols-4">
        {items.map((item, index) => {
          const label = pictureLabel(item);
          const entry = opened.get(item.id);
          const text = t(label.key, ...label.args);
          return (
            <li key={item.id} className={cn(pictureIsLarge(item, index) && "col-span-2 row-span-2")}>
              <button
                type="button"
                data-picture={item.id}
                aria-label={text}
                className="press relative flex size-full items-center justify-center overflow-hidden rounded-card bg-chip"
                onClick={() => setViewing(item.id)}
              >
                {item.kind === "picture" && entry?.state === "ready" ? <img src={entry.url} alt="" className="size-full object-cover" /> : null}
                {item.kind === "clip" ? <Play size={28} weight="fill" aria-hidden="true" /> : null}
                {entry?.state === "failed" ? <span className="text-meta text-record">{t(item.kind === "clip" ? "recordingPage.clipFailed" : "recordingPage.pictureFailed")}</span> : null}
                <span className="absolute bottom-1 start-1 rounded-pill bg-scrim px-1.5 text-meta text-white tabular-nums">
                  {durationText(item.atMs)}
                  {item.kind === "clip" ? ` · ${durationText(item.durationMs)}` : ""}
                </span>
              </button>
            </li>
          );
        })}
      </ul>
      {shown ? (
        <Viewer
          item={shown}
          entry={opened.get(shown.id)}
          player={player}
          onClose={() => setViewing(null)}
          onDelete={() => {
            setViewing(null);
            setRemoving(shown);
          }}
        />
      ) : null}
      <ConfirmDialog
        open={removing !== null}
        title={t(removing?.kind === "clip" ? "recordingPage.deleteClipTitle" : "recordingPage.deletePictureTitle")}
        description={t("recordingPage.deleteText")}
        confirmLabel={busy ? t("recordingPage.deleting") : t(removing?.kind === "clip" ? "recordingPage.deleteClip" : "recordingPage.deletePicture")}
        cancelLabel={t("common.cancel")}
        tone="destructive"
        initialFocus="cancel"
        busy={busy}
        onConfirm={() => removing && void remove(removing)}
        onCancel={() => !busy && setRemoving(null)}
      />
    </section>
  );
}

const HINTS = { person: "recordingPage.takenByYou", change: "recordingPage.takenOnChange", pointed: "recordingPage.takenOnPoint" } as const;

function Viewer({ item, entry, player, onClose, onDelete }: { item: PictureItem; entry: Opened | undefined; player: PagePlayer; onClose: () => void; onDelete: () => void }) {
  const t = useTranslator();
  const platform = useOptionalPlatform();
  const panel = useRef<HTMLDivElement>(null);
  const media = useRef<HTMLElement>(null);
  useModal(true, panel, onClose);
  const label = pictureLabel(item);
  const title = t.raw(label.key, ...label.args);
  const playingHere = player.status === "playing";
  const download = async () => {
    if (entry?.state !== "ready") return;
    const name = pictureFileName(title, item.mime);
    try {
      if (platform?.saveFile) {
        await platform.saveFile(name, entry.blob);
        showToast({ id: PICTURE_TOAST_ID, tone: "success", title: t("recordingPage.saved", name) });
      } else {
        const a = document.createElement("a");
        a.href = entry.url;
        a.download = name;
        a.click();
        showToast({ id: PICTURE_TOAST_ID, tone: "success", title: t("recordingPage.downloaded") });
      }
    } catch {
      showToast({ id: PICTURE_TOAST_ID, tone: "error", title: t("recordingPage.pictureFailed") });
    }
  };
  return (
    <div data-zuvo-layer="" className="fixed inset-0 z-50 flex items-center justify-center bg-scrim p-4">
      <div ref={panel} role="dialog" aria-modal="true" aria-label={title} data-picture-viewer="" className="flex max-h-full w-full max-w-[72rem] flex-col gap-3 rounded-card bg-card p-4">
        <div className="flex items-start gap-2">
          <div className="min-w-0 flex-1">
            <h2 className="m-0 text-ui font-semibold">{title}</h2>
            <p className="m-0 text-meta text-soft">{t(HINTS[item.source])}</p>
          </div>
          <button type="button" className="press rounded-full p-1 hover:bg-hover" aria-label={t("recordingPage.close")} onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <div className="flex min-h-0 flex-1 items-center justify-center">
          {entry?.state === "ready" ? (
            item.kind === "clip" ? (
              <video ref={media as React.RefObject<HTMLVideoElement>} src={entry.url} muted controls className="max-h-[70vh] max-w-full" />
            ) : (
              <img ref={media as React.RefObject<HTMLImageElement>} src={entry.url} alt={title} className="max-h-[70vh] max-w-full object-contain" />
            )
          ) : entry?.state === "failed" ? (
            <p role="alert" className="text-record">
              {t(item.kind === "clip" ? "recordingPage.clipFailed" : "recordingPage.pictureFailed")}
            </p>
          ) : null}
        </div>
        <div className="flex flex-wrap gap-2">
          <PillButton size="sm" onClick={() => (playingHere ? player.toggle() : player.play(item.atMs))}>
            {playingHere ? t("recordingPage.pausePicture") : t("recordingPage.playFrom", durationText(item.atMs))}
          </PillButton>
          <PillButton size="sm" disabled={entry?.state !== "ready"} onClick={() => void download()}>
            {t("recordingPage.pictureDownload")}
          </PillButton>
          <PillButton size="sm" disabled={entry?.state !== "ready"} onClick={() => void media.current?.requestFullscreen?.().catch(() => undefined)}>
            {t("recordingPage.fullScreen")}
          </PillButton>
          <PillButton size="sm" onClick={onDelete}>
            {t(item.kind === "clip" ? "recordingPage.deleteClip" : "recordingPage.deletePicture")}
          </PillButton>
        </div>
      </div>
    </div>
  );
}
