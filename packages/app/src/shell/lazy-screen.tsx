// A screen kept in a chunk of its own and fetched the first time it is shown.
//
// Not React.lazy: a Suspense boundary that has shown its fallback holds the content back for up to
// 300 ms after the chunk arrived (React's throttle of revealed fallbacks), which would delay every
// first visit of a screen. Here the chunk's arrival is a plain state update, shown at once; a
// screen whose chunk is already here renders in the same pass.
import { useEffect, useState, type ComponentType } from "react";

export function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const fetchOnce = () => {
    pending ??= load().then(
      (component) => (loaded = component),
      (error: unknown) => {
        pending = null; // a later visit tries again
        throw error;
      },
    );
    return pending;
  };
  function LazyScreen(props: P) {
    const [, setArrived] = useState(0);
    const [failure, setFailure] = useState<{ error: unknown } | null>(null);
    useEffect(() => {
      if (loaded) return;
      let live = true;
      fetchOnce().then(
        () => live && setArrived((n) => n + 1),
        (error: unknown) => live && setFailure({ error }),
      );
      return () => {
        live = false;
      };
    }, []);
    // A chunk that can't be fetched is the screen's failure: the boundary around it shows it.
    if (failure) throw failure.error;
    const Screen = loaded;
    return Screen ? <Screen {...props} /> : null;
  }
  return LazyScreen;
}
