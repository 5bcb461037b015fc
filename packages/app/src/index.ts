export { UI_LANGUAGES, languageDirection, normaliseLanguage, type Direction, type UiLanguage } from "./i18n/languages";
export {
  dateLocale,
  elapsedText,
  formatBytes,
  formatDate,
  formatNumber,
  keepShortWordsTogether,
  plural,
  type PluralForms,
} from "./i18n/format";
export { arrangeWords, wordDirection, type ArrangedParagraph, type ArrangedWord, type WordDirection } from "./i18n/words";
export { catalogProblems, type Catalog, type Entry } from "./i18n/catalog";
export {
  APP_LANG_KEY,
  ONBOARDING_LANG_KEY,
  UNREACHABLE_ENGLISH,
  addCatalog,
  chooseLanguage,
  currentLanguage,
  currentTranslator,
  describeRefusal,
  failureTexts,
  loadCatalog,
  setLanguage,
  splitBold,
  followLanguage,
  startLanguage,
  subscribeLanguage,
  translatorFor,
  unreachableText,
  type Translator,
} from "./i18n/translator";
export { AdapterLanguageProvider, useTranslator } from "./i18n/react";
export {
  AppPlatform,
  usePlatform,
  useOptionalPlatform,
  useRecordingActive,
  type AppRouter,
  type LinkProps,
  type LiveAdapter,
  type LiveRecordingInfo,
  type StartOptions,
  type PlatformAdapter,
  type ReportContext,
  type ThemeChoice,
  type ThemeState,
} from "./platform";
export { ErrorBoundary, type ErrorBoundaryProps, type Fallback } from "./failure/boundary";
export { FailureView, MissingView, NotFoundView, useFailureTexts, type FailureKind, type MissingKind } from "./failure/views";
export { failureDetails, reportCaught } from "./failure/report";
export { handleWindowError, ignoredWindowError, useFailureToast, useWindowErrors } from "./failure/window-errors";
export { AppFrame, railSection, type RailSection } from "./frame/app-frame";
export type { WindowChrome } from "./frame/chrome";
export { ConsentClient, type Consent, type ConsentClientOptions, type OAuthClientInfo } from "./auth/consent";
export { SignInClient, type HandOff, type SignInClientOptions, type SignInError, type SignInResult, type SignInWay, type TokenStore } from "./auth/sign-in";
export { UpdateToasts, savedText } from "./notices/update-toasts";
export { RequiredUpdateGate } from "./notices/required-update-gate";
export { NOTICE_OFFSET, subscriptions } from "./notices/host";
export type { NoticeHost, RecorderNoticeHandlers, StoppedRecording, UpdateInfo, UploadOutcome } from "./notices/host";
export { WindowControls, type WindowButtons } from "./frame/window-controls";
export { Link, RouterProvider, matchRoute, usePathname, useRouter, type Route } from "./shell/router";
export { RouteSwitch, Shell } from "./shell/shell";
export { INBOX_POLL_MS, notificationTarget, relativeTime, type LinkTarget, type NotificationItem } from "./frame/notifications";
export { SIGN_OUT_UPLOAD_MS } from "./frame/account";
export type { SettingsRowSpec, SettingsSectionSpec } from "./settings/registry";
export { Row, RowSkeleton } from "./settings/sections/rows";
export { overlayOf, useFrame, type FrameContextValue, type Overlay, type OverlayRoutes } from "./frame/overlays";
export { type Into, RecordingRefused, type RecordMoreClient, type RecordMoreDeps, type RecordMoreResult, continuationFromMs, nextRun, recordMore, refusalText } from "./live/record-more";
export { type RegisteredRun, RecordingRegistrar, type RegistrarClient, type RegistrarDeps, type SealedKey as RegistrarSealedKey } from "./live/registrar";
export { requestConfirmFinish, requestConfirmStart } from "./frame/requests";
export { LiveRecordingPage } from "./live/live-page";
export { RecordingLimits, LIMIT_SECONDS, LIMIT_TOAST_ID, LIMIT_WARNING_SECONDS } from "./live/limits";
export { RECORD_MEETING_KEY } from "./live/source-choice";
export { MESSAGE_LIMIT, PICK_LIMIT, cutPicked, quoteMessage, type PickedLine } from "./live/quote";
export {
  IDLE_INFO,
  IDLE_SNAPSHOT,
  LEVEL_FRESH_MS,
  STOP_SYNC_WAIT_MS,
  WAITING_POLL_MS,
  createLiveRecordingAdapter,
  createLiveRunner,
  ensureRecorderEvents,
  isFinishing,
  onRecordingStopped,
  recordingTitle,
  type LiveClient,
  type LiveInfo,
  type LiveRunner,
  type LiveRunnerOptions,
  type RecordingSnapshot,
} from "./live/runner";
export { playbackFailureText } from "./live/playback-text";
export type {
  InstalledApp,
  Level,
  LiveFolderWrites,
  Piece,
  RecorderEvents,
  RecorderPort,
  RecordingOrigin,
  RecordingStatus,
  RecordingSummary,
  Source,
} from "./live/recorder-port";
export {
  LIVE_PAGE,
  useNavigationEvents,
  useRecordingNavigation,
  type NavigationEvents,
  type RecordingNavigationOptions,
  type Subscribe,
} from "./live/navigation";
export { RecordingRail, PlaceChip, WhoSaidWhat, resolveVoice, voiceResolver, MAX_MERGE_STEPS, startLineSelection, type ClipPlayer, type RecordingRailProps } from "./speakers";
export { MarkdownView, type MarkdownViewProps } from "./markdown/view";
export { plainText, clockText } from "./markdown/plain";
export { CitationPlayer, playCitation, playRequest, useCitationPlayer, type CitationPlayback, type PlayRequest } from "./markdown/citations";
export { parseBlocks, MAX_DEPTH, type Align, type Block, type ListItem } from "./markdown/blocks";
export { parseInline, linkable, type Inline } from "./markdown/inline";
export { sanitizeMathML, type MathElement, type MathNode } from "./markdown/mathml";
export { HomeScreen, ELSEWHERE_POLL_MS, QUESTIONS_POLL_MS, RECORDINGS_POLL_MS, type DictationAdapter } from "./home/home-screen";
export { DictationSession, DICTATION_MODEL, DICTATION_STOP_WAIT_MS, type DictationClient, type DictationOptions, type DictationSdk, type DictationState } from "./home/dictation";
export { AssistantStoreProvider, recentAskHeight, useAssistantStore, type AskOptions, type AssistantChatStore } from "./home/assistant-port";
export { DICTATION_MAX_MS, askScope, dictatedField, dictationLimitMs, elsewhereItems, elsewhereSeconds, firstName, greetingPart, sortTodos, suggestionsFor } from "./home/logic";
export {
  DeleteRecordingsDialog,
  RecordingComposer,
  RecordingMoreMenu,
  WorkspaceBanner,
  useAddFile,
  useMoveFromMenu,
  type BannerRecording,
  type MoreMenuRecording,
  type RecordingComposerProps,
  type RecordingMoreMenuProps,
} from "./recordings/actions";
export { watchErrors } from "./diagnostics";
export {
  AssistantChats,
  ASK_MAX_CHARS,
  DELETE_UNDO_MS,
  mergeTurns,
  questionText,
  type AnswerAction,
  type AnswerTurn,
  type AssistantChatsDeps,
  type LiveQuestion,
  type Turn,
} from "./assistant/store";
export { AssistantChatsProvider, useAssistantChats } from "./assistant/context";
export { AssistantHost } from "./assistant/host";
export { ChatPage } from "./assistant/chat-page";
export { ChatsScreen } from "./assistant/chats-screen";
export { SearchScreen, HitList } from "./search/search-screen";
export { FolderPage } from "./folders/folder-page";
export { FolderDialogHost } from "./folders/dialog-host";
export { folderDialog, type FolderDialogRequest } from "./folders/controller";
export { RecordingsList } from "./recordings/list";
export { SharedRecordingPage } from "./shared-recording/shared-page";
export { CalendarScreen } from "./calendar/calendar-screen";
export { TodosScreen } from "./todos/todos-screen";
export { PlacesScreen } from "./places/places-screen";
export { PlacesSection } from "./settings/sections/places";
export { RecordingThread } from "./assistant/thread";
