import { useEffect, type MutableRefObject } from "react";

/**
 * Calls `load` once shown and again whenever it changes. `alive` holds false once the component
 * is gone or `load` is replaced, so an answer that comes later is dropped.
 */
export function useLoad(load: () => Promise<void>, alive: MutableRefObject<boolean>): void {
  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load, alive]);
}
