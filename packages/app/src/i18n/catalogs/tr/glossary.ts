// Turkish: the one word used for each of the interface's recurring concepts.
import type { GlossaryTerm } from "../../catalog";

export const glossary: readonly GlossaryTerm[] = [
  { en: "recording", use: "kayıt", avoid: ["çekim"] },
  { en: "transcript", use: "döküm", avoid: ["transkript", "deşifre"] },
  { en: "summary", use: "özet", avoid: ["hülasa"] },
  { en: "workspace", use: "çalışma alanı", avoid: ["çalışma ortamı"] },
  { en: "folder", use: "klasör", avoid: ["dizin"] },
  { en: "meeting", use: "toplantı", avoid: ["miting"] },
  { en: "calendar", use: "takvim", avoid: ["ajanda"] },
  { en: "assistant", use: "asistan", avoid: [] },
  { en: "note", use: "not", avoid: [] },
  { en: "place", use: "yer", avoid: ["mekân", "mekan"] },
  { en: "speaker", use: "konuşmacı", avoid: ["hatip"] },
  { en: "settings", use: "ayarlar", avoid: ["yapılandırma"] },
  { en: "download", use: "indir", avoid: ["download"] },
  { en: "upload", use: "yükle", avoid: ["upload", "karşıya yükle"] },
  { en: "link", use: "bağlantı", avoid: ["link"] },
  { en: "microphone", use: "mikrofon", avoid: [] },
  { en: "to-do", use: "yapılacak", avoid: ["görev"] },
  { en: "organization", use: "kuruluş", avoid: ["organizasyon"] },
  { en: "chat", use: "sohbet", avoid: ["muhabbet"] },
  { en: "event", use: "etkinlik", avoid: ["randevu"] },
  { en: "sign out", use: "oturumu kapat", avoid: ["çıkış yap"] },
  { en: "mood", use: "ruh hali", avoid: ["duygu durumu"] },
  { en: "connector", use: "bağlayıcı", avoid: ["konektör"] },
  { en: "seat", use: "lisans", avoid: ["koltuk"] },
];
