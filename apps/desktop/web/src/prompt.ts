import "./errors";
import "./prompt.css";
import { StrictMode, createElement } from "react";
import { createRoot } from "react-dom/client";
import { inDesktopShell } from "./bridge/transport";
import { PromptView } from "./prompt/view";

document.documentElement.dataset.shell = inDesktopShell() ? "desktop" : "browser";
createRoot(document.getElementById("root")!).render(createElement(StrictMode, null, createElement(PromptView)));
