// The icon set, in its order.
export const ICON_NAMES = [
  "Airplane", "ArrowClockwise", "ArrowCounterClockwise", "ArrowLeft", "ArrowSquareOut", "ArrowUp", "ArrowUpRight",
  "ArrowsOutSimple", "Bell", "BookOpen", "Brain", "Briefcase", "Buildings", "CalendarBlank", "CaretDown",
  "CaretLeft", "CaretRight", "ChartLine", "ChatCircle", "ChatsCircle", "Check", "CheckCircle", "CircleHalf",
  "CircleNotch", "ClockCounterClockwise", "Code", "Copy", "CurrencyDollar", "DeviceMobile", "DotsThree",
  "DownloadSimple", "Envelope", "Export", "FileAudio", "FileText", "Flag", "Flask", "Folder", "Gauge", "Gear",
  "Globe", "GlobeSimple", "GraduationCap", "Handshake", "Heart", "House", "Info", "Key", "Lightbulb",
  "ListChecks", "LockSimple", "MagicWand", "MagnifyingGlass", "MapPin", "Microphone", "MicrophoneSlash", "Moon",
  "Notebook", "PaperPlaneTilt", "Paperclip", "Pause", "PencilSimple", "Play", "PlayCircle", "PlugsConnected",
  "Plus", "Question", "Quotes", "Record", "SealCheck", "ShieldCheck", "SignOut", "Smiley", "Sparkle",
  "SpeakerHigh", "Stack", "Star", "Stop", "Sun", "TextAa", "ThumbsDown", "ThumbsUp", "Ticket", "Translate",
  "Trash", "UploadSimple", "User", "Users", "UsersThree", "Warning", "Waveform", "X",
];
