// French texts of the import of recordings made elsewhere: the "More" entry, the dialog and its toasts.
import { formatNumber, plural } from "../../format";

const n = (x: number) => formatNumber("fr", x);
const hours = (x: number) => plural("fr", x, { one: "# heure", many: "# heures", other: "# heures" });

export const importFr = {
  menuEntry: "Importer un enregistrement",
  menuPercent: (count: number) => `${n(count)}\u00A0%`,
  importingLabel: (title: string, count: number) => `Import de ${title}, ${n(count)}\u00A0%`,
  title: "Importer un enregistrement",
  hint: "Ajoutez chaque partie, dans l’ordre où elle a été enregistrée. Elles sont transcrites ensemble, comme un seul enregistrement, quand vous cliquez sur Transcrire.",
  titleField: "Titre",
  empty: "Ajoutez les fichiers de l’enregistrement pour les importer.",
  addFiles: "Ajouter des fichiers",
  moveUp: "Monter",
  moveDown: "Descendre",
  remove: "Retirer",
  waiting: "En attente",
  preparing: "Préparation",
  sendingPercent: (count: number) => `Envoi · ${n(count)}\u00A0%`,
  sent: "Envoyé",
  failed: "Impossible de l’envoyer",
  startingTranscript: "Lancement de la transcription",
  files: (count: number) => plural("fr", count, { one: "# fichier", many: "# fichiers", other: "# fichiers" }),
  cancel: "Annuler",
  transcribe: "Transcrire",
  transcribeFiles: (count: number) => `Transcrire ${plural("fr", count, { one: "# fichier", many: "# fichiers", other: "# fichiers" })}`,
  stop: "Arrêter",
  tryAgain: "Réessayer",
  hide: "Masquer",
  stopTitle: "Arrêter cet import\u202F?",
  stopText: "Ce qui a été envoyé est abandonné et rien n’est transcrit.",
  togetherTooLong: (count: number) =>
    `Ensemble, ils dépassent ${hours(count)}, la durée maximale d’un enregistrement. Importez-les en deux fois.`,
  notEnoughMinutes: "Il ne reste pas assez de minutes ce mois-ci pour tout transcrire.",
  noMinutes: "Plus aucune minute ce mois-ci.",
  transcribing: "Transcription de votre enregistrement",
  open: "Ouvrir",
  leftOutOne: "Un fichier a été écarté",
  leftOutMany: (count: number) => plural("fr", count, { one: "# fichier a été écarté", many: "# fichiers ont été écartés", other: "# fichiers ont été écartés" }),
  leftOutType: "Choisissez un fichier audio ou vidéo\u00A0: MP3, M4A, WAV, FLAC, Ogg, WebM ou MP4.",
  leftOutSize: (count: number) => `Vous pouvez importer des fichiers de ${n(count)}\u00A0Mo au maximum.`,
  leftOutLength: (count: number) => `Vous pouvez importer des fichiers de ${hours(count)} au maximum.`,
  leftOutCount: (count: number) => `Un enregistrement peut comprendre jusqu’à ${n(count)} fichiers.`,
};
