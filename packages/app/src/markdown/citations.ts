// Citations play a range of a recording: through the player of that recording's open page when
// there is one, else by opening the page with `?play=<from>-<to>`, which the page takes out of
// its address and plays.
import { useEffect } from "react";
import type { AppRouter } from "../platform";

export interface CitationPlayback {
  play(fromMs: number, toMs: number): void;
}

const players = new Map<string, CitationPlayback>();

export const CitationPlayer = {
  /** A recording page's player; the returned function takes it back (only if it is still the registered one). */
  register(recordingId: string, player: CitationPlayback): () => void {
    const id = recordingId.toLowerCase();
    players.set(id, player);
    return () => {
      if (players.get(id) === player) players.delete(id);
    };
  },
  /** Plays a range through the open page of that recording; false when none is open. */
  play(recordingId: string, fromMs: number, toMs: number): boolean {
    const player = players.get(recordingId.toLowerCase());
    if (!player) return false;
    player.play(fromMs, toMs);
    return true;
  },
  /** The address that opens a recording and plays a range. */
  address(recordingId: string, fromMs: number, toMs: number): string {
    return `/app/recordings/${encodeURIComponent(recordingId)}?play=${fromMs}-${toMs}`;
  },
};

/** Plays a citation, or opens its recording playing it. */
export function playCitation(router: Pick<AppRouter, "push"> | null, recordingId: string, fromMs: number, toMs: number): void {
  if (CitationPlayer.play(recordingId, fromMs, toMs)) return;
  router?.push(CitationPlayer.address(recordingId, fromMs, toMs));
}

export interface PlayRequest {
  /** The address without the `play` parameter. */
  address: string;
  /** The range to play; null when the parameter was malformed (it is dropped all the same). */
  range: { fromMs: number; toMs: number } | null;
}

/** The `play=<from>-<to>` of an address, or null when it has none. Only two whole numbers with from < to make a range. */
export function playRequest(address: string): PlayRequest | null {
  const q = address.indexOf("?");
  if (q < 0) return null;
  const hash = address.indexOf("#", q);
  const query = address.slice(q + 1, hash < 0 ? undefined : hash);
  const params = new URLSearchParams(query);
  if (!params.has("play")) return null;
  const value = params.get("play") ?? "";
  params.delete("play");
  const m = /^(\d{1,12})-(\d{1,12})$/.exec(value);
  const fromMs = m ? Number(m[1]) : NaN;
  const toMs = m ? Number(m[2]) : NaN;
  const rest = params.toString();
  return {
    address: address.slice(0, q) + (rest ? `?${rest}` : "") + (hash < 0 ? "" : address.slice(hash)),
    range: m && fromMs < toMs ? { fromMs, toMs } : null,
  };
}

/**
 * For a recording page: registers its player for citations while mounted, and plays (once) the
 * range an address like `/app/recordings/<id>?play=<from>-<to>` asks for, taking it out of the address.
 */
export function useCitationPlayer(recordingId: string, player: CitationPlayback | null, router: AppRouter | null): void {
  useEffect(() => (player ? CitationPlayer.register(recordingId, player) : undefined), [recordingId, player]);
  const pathname = router?.pathname ?? "";
  useEffect(() => {
    if (!router || !player) return;
    const request = playRequest(pathname);
    if (!request) return;
    router.replace(request.address);
    if (request.range) player.play(request.range.fromMs, request.range.toMs);
  }, [pathname, router, player]);
}
