import "./errors";
import "./island.css";
import { UiRoot } from "@zuvo/ui";
import { StrictMode, createElement } from "react";
import { createRoot } from "react-dom/client";
import { bridge } from "./bridge";
import { IslandView, followTheme } from "@zuvo/app/island";

followTheme();
const root = document.getElementById("root");
if (root) createRoot(root).render(createElement(StrictMode, null, createElement(UiRoot, null, createElement(IslandView, { bridge }))));
