import { useCacheInvalidate } from "@zuvo/api-client";
import { useCallback, useRef } from "react";
import { usePlatform } from "../platform";

/**
 * Finishes the running recording: the adapter's finish, then the recordings in the data cache are
 * read again and the route it answers is opened. Fails as the adapter's finish fails.
 */
export function useFinishRecording(): () => Promise<void> {
  const platform = usePlatform();
  const router = platform.useRouter();
  const invalidate = useCacheInvalidate();
  const latest = useRef({ live: platform.live, router, invalidate });
  latest.current = { live: platform.live, router, invalidate };
  return useCallback(async () => {
    const { live } = latest.current;
    if (!live?.finish) throw new Error("Recordings can't be finished here.");
    const route = await live.finish();
    latest.current.invalidate("recordings.");
    latest.current.router.push(route);
  }, []);
}
