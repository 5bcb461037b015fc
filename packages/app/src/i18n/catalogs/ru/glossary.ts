// Russian: the one word used for each of the interface's recurring concepts, and the tempting
// alternatives the texts don't use.
import type { GlossaryTerm } from "../../catalog";

export const glossary: readonly GlossaryTerm[] = [
  { en: "recording", use: "запись", avoid: ["звукозапис", "аудиозапис"] },
  { en: "transcript", use: "расшифровка", avoid: ["транскрипт", "стенограмм", "транскрипци"] },
  { en: "summary", use: "сводка", avoid: ["резюме", "саммари", "краткое содержание"] },
  { en: "workspace", use: "рабочее пространство", avoid: ["воркспейс", "рабочая область", "рабочей области"] },
  { en: "folder", use: "папка", avoid: ["каталог", "директори"] },
  { en: "meeting", use: "встреча", avoid: ["совещани", "митинг", "собрани"] },
  { en: "calendar", use: "календарь", avoid: ["ежедневник"] },
  { en: "assistant", use: "ассистент", avoid: ["помощник", "помощница"] },
  { en: "note", use: "заметка", avoid: ["записк", "конспект"] },
  { en: "place", use: "место", avoid: ["локаци"] },
  { en: "speaker", use: "спикер", avoid: ["говорящ", "докладчик", "участник разговора"] },
  { en: "settings", use: "настройки", avoid: ["опции"] },
  { en: "download", use: "скачать", avoid: ["загрузить на компьютер", "выгрузить"] },
  { en: "upload", use: "отправить", avoid: ["аплоад", "закачать", "закачк"] },
  { en: "link", use: "ссылка", avoid: ["линк"] },
  { en: "microphone", use: "микрофон", avoid: [] },
  { en: "to-do", use: "задача", avoid: ["туду", "список дел"] },
  { en: "event", use: "событие", avoid: ["мероприяти"] },
  { en: "chat", use: "чат", avoid: ["беседа", "беседе", "беседы", "беседу"] },
  { en: "plan", use: "тариф", avoid: ["тарифный план"] },
  { en: "sign in", use: "войти", avoid: ["залогин", "авторизова"] },
  { en: "account", use: "аккаунт", avoid: ["учётн", "учетн"] },
  { en: "organization", use: "организация", avoid: [] },
  { en: "recipe", use: "рецепт", avoid: [] },
  { en: "template", use: "шаблон", avoid: [] },
  { en: "live words", use: "живая расшифровка", avoid: ["живые слова"] },
  { en: "email", use: "почта", avoid: ["имейл", "мейл"] },
];
