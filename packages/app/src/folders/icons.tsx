// The folder icons by name; a name this build does not draw shows the plain folder.
import {
  Airplane,
  BookOpen,
  Brain,
  Briefcase,
  Buildings,
  ChartLine,
  ChatsCircle,
  Code,
  CurrencyDollar,
  Flag,
  Flask,
  Folder,
  Globe,
  GraduationCap,
  Handshake,
  Heart,
  House,
  Lightbulb,
  Microphone,
  Notebook,
  PlayCircle,
  Sparkle,
  Star,
  Users,
  type IconComponent,
} from "@zuvo/icons";

const ICONS: Record<string, IconComponent> = {
  folder: Folder,
  "graduation-cap": GraduationCap,
  "book-open": BookOpen,
  notebook: Notebook,
  lightbulb: Lightbulb,
  brain: Brain,
  flask: Flask,
  code: Code,
  briefcase: Briefcase,
  buildings: Buildings,
  handshake: Handshake,
  users: Users,
  chats: ChatsCircle,
  "chart-line": ChartLine,
  "currency-dollar": CurrencyDollar,
  microphone: Microphone,
  "play-circle": PlayCircle,
  house: House,
  heart: Heart,
  star: Star,
  flag: Flag,
  airplane: Airplane,
  globe: Globe,
  sparkle: Sparkle,
};

/** The folder icons in the order the dialog offers them. */
export const FOLDER_ICON_NAMES = Object.keys(ICONS);

export function folderIcon(name: string | null): IconComponent {
  return (name !== null && Object.hasOwn(ICONS, name) ? ICONS[name] : undefined) ?? Folder;
}
