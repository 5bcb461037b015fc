// A shared recording's route id and where a found share opens.

/** A shared id: 36 characters of hexadecimal digits and dashes. */
export const SHARED_ID = /^[0-9a-fA-F-]{36}$/;

export const isSharedId = (id: string) => SHARED_ID.test(id);

export interface Here {
  protocol: string;
  host: string;
  href: string;
}

/**
 * Where a found share opens: inside the window (its path) when its address has the page's own
 * scheme and host (compared by parts: a custom scheme's origin may be "null"), in the browser when
 * it is a web address, and nowhere otherwise.
 */
export function shareTarget(url: string, here: Here): { inside: string } | { outside: string } | null {
  let target: URL;
  try {
    target = new URL(url, here.href);
  } catch {
    return null;
  }
  if (target.host !== "" && target.protocol === here.protocol && target.host === here.host) return { inside: `${target.pathname}${target.search}${target.hash}` };
  if (target.protocol === "https:" || target.protocol === "http:") return { outside: target.href };
  return null;
}
