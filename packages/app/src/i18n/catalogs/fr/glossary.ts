// French: the one word used for each of the interface's recurring concepts, and the other
// renderings that must not show up next to it.
import type { GlossaryTerm } from "../../catalog";

export const glossary: readonly GlossaryTerm[] = [
  { en: "recording", use: "enregistrement", avoid: ["captation"] },
  { en: "transcript", use: "transcription", avoid: ["retranscription", "verbatim"] },
  { en: "summary", use: "résumé", avoid: ["synthèse", "récapitulatif"] },
  { en: "workspace", use: "espace de travail", avoid: ["espace collaboratif", "espace d’équipe"] },
  { en: "folder", use: "dossier", avoid: ["répertoire"] },
  { en: "meeting", use: "réunion", avoid: ["meeting", "visioconférence"] },
  { en: "calendar", use: "calendrier", avoid: ["agenda"] },
  { en: "assistant", use: "assistant", avoid: ["chatbot", "copilote"] },
  { en: "note", use: "note", avoid: ["annotation"] },
  { en: "place", use: "lieu", avoid: ["emplacement", "endroit"] },
  { en: "speaker", use: "intervenant", avoid: ["locuteur", "orateur", "interlocuteur"] },
  { en: "settings", use: "paramètres", avoid: ["réglages"] },
  { en: "download", use: "télécharger", avoid: ["download"] },
  { en: "upload", use: "envoyer", avoid: ["téléverser", "upload", "charger vers"] },
  { en: "link", use: "lien", avoid: ["hyperlien"] },
  // "microphone" itself stays allowed: Windows names its own setting with it
  { en: "microphone", use: "micro", avoid: [] },
  { en: "to-do", use: "tâche", avoid: ["todo", "to-do", "action à mener"] },
  { en: "chat", use: "discussion", avoid: ["tchat"] },
  { en: "template", use: "modèle", avoid: ["gabarit", "template"] },
  { en: "plan", use: "forfait", avoid: ["formule"] },
  { en: "seat", use: "siège", avoid: ["poste", "licence utilisateur"] },
  { en: "device", use: "appareil", avoid: ["périphérique", "dispositif"] },
  { en: "event", use: "événement", avoid: ["évènement"] },
  { en: "email", use: "e-mail", avoid: ["courriel"] },
  { en: "key", use: "clé", avoid: ["clef"] },
  { en: "support", use: "assistance", avoid: ["support technique", "service client"] },
  { en: "wallet", use: "portefeuille", avoid: ["porte-monnaie", "cagnotte"] },
  { en: "dictation", use: "dictée", avoid: ["saisie vocale"] },
];
