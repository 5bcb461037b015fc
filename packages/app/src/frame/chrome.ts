import type { ReactNode } from "react";

/** What the host gives the frame for the window's own controls. */
export interface WindowChrome {
  /** Pixels kept free at the start of the top strip (the system's buttons), or none. */
  inset?: number;
  /** Whether the top strip drags the window. */
  drag: boolean;
  /** The window buttons, or null when the system draws them. */
  controls: ReactNode;
}
