import { inDesktopShell } from "./bridge/transport";

export const PRODUCT_NAME = "Zuvo";

// Marks where the page runs and shows the product name until the page's screens exist.
export function startPage(): void {
  document.documentElement.dataset.shell = inDesktopShell() ? "desktop" : "browser";
  const root = document.getElementById("root");
  if (root) root.textContent = PRODUCT_NAME;
}
