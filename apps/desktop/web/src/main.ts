import "./main.css";
import { languageDirection, startLanguage } from "@zuvo/app";
import { startPage } from "./brand";

// The chosen language's catalog is in before anything is shown (English ships in this script;
// the others are chunks of their own).
void startLanguage().then((lang) => {
  document.documentElement.lang = lang;
  document.documentElement.dir = languageDirection(lang);
  startPage();
});
