import { ErrorBoundary } from "../failure/boundary";
import { NotFoundView } from "../failure/views";
import { AssistantHost } from "../assistant/host";
import { AppFrame } from "../frame/app-frame";
import type { WindowChrome } from "../frame/chrome";
import { useFrame } from "../frame/overlays";
import { usePlatform } from "../platform";
import { useEffect, type ReactNode } from "react";
import { lazyScreen } from "./lazy-screen";
import { matchRoute, usePathname } from "./router";

// Each screen is its own chunk, fetched when its route is first shown: the first page's script
// holds the frame and the router, not every screen behind them.
const LiveRecordingPage = lazyScreen(() => import("../live/live-page").then((m) => m.LiveRecordingPage));
const RecordingsList = lazyScreen(() => import("../recordings/list").then((m) => m.RecordingsList));
const RecordingPage = lazyScreen(() => import("../recordings/page").then((m) => m.RecordingPage));
const HomeScreen = lazyScreen(() => import("../home/home-screen").then((m) => m.HomeScreen));
const ChatsScreen = lazyScreen(() => import("../assistant/chats-screen").then((m) => m.ChatsScreen));
const ChatPage = lazyScreen(() => import("../assistant/chat-page").then((m) => m.ChatPage));
const SearchScreen = lazyScreen(() => import("../search/search-screen").then((m) => m.SearchScreen));
const FolderPage = lazyScreen(() => import("../folders/folder-page").then((m) => m.FolderPage));
const SharedRecordingPage = lazyScreen(() => import("../shared-recording/shared-page").then((m) => m.SharedRecordingPage));
const CalendarScreen = lazyScreen(() => import("../calendar/calendar-screen").then((m) => m.CalendarScreen));
const TodosScreen = lazyScreen(() => import("../todos/todos-screen").then((m) => m.TodosScreen));
const PlacesScreen = lazyScreen(() => import("../places/places-screen").then((m) => m.PlacesScreen));
const WelcomeScreen = lazyScreen(() => import("../welcome/welcome-screen").then((m) => m.WelcomeScreen));

function Crash({ name }: { name: string }): ReactNode {
  throw new Error(`${name} broken on purpose (development)`);
}

export function RouteSwitch() {
  const current = usePathname();
  // under an overlay the screen keeps the route it had
  const path = useFrame()?.screenPath ?? current;
  const development = Boolean(usePlatform().development);
  const route = matchRoute(path, development);
  if (route.screen === "notFound") return <NotFoundView />;
  if (route.screen === "crash") return <Crash name={route.name} />;
  if (route.screen === "record") return <LiveRecordingPage />;
  if (route.screen === "recordings") return <RecordingsList />;
  if (route.screen === "home") return <HomeScreen />;
  if (route.screen === "recording") return <RecordingPage key={route.id} id={route.id} />;
  if (route.screen === "chats") return <ChatsScreen />;
  if (route.screen === "calendar") return <CalendarScreen />;
  if (route.screen === "todos") return <TodosScreen />;
  if (route.screen === "places") return <PlacesScreen />;
  if (route.screen === "chat") return <ChatPage key={route.id} id={route.id} />;
  if (route.screen === "search") return <SearchScreen />;
  if (route.screen === "folder") return <FolderPage key={route.id} id={route.id} />;
  if (route.screen === "shared") return <SharedRecordingPage key={route.id} id={route.id} />;
  return <NotFoundView />;
}

/**
 * Hands the address an outside sign-in came back to (a calendar or notes service) to the
 * connectors' chunk, which says in a toast how it went; the chunk loads only when one arrives.
 */
function ConnectReturns() {
  const platform = usePlatform();
  useEffect(
    () => platform.onConnectReturn?.((address) => void import("../settings/sections/connect-return").then((m) => m.showConnectReturn(address)).catch(() => undefined)),
    [platform],
  );
  return null;
}

export function Shell({ chrome }: { chrome: WindowChrome }) {
  const path = usePathname();
  if (path === "/app/welcome") {
    return (
      <ErrorBoundary name="onboarding" fallback="frame" windowBar={chrome.controls}>
        <WelcomeScreen chrome={chrome} />
      </ErrorBoundary>
    );
  }
  return (
    <AssistantHost>
      <ConnectReturns />
      <AppFrame chrome={chrome}>
        <ErrorBoundary name="main" fallback="screen">
          <RouteSwitch />
        </ErrorBoundary>
      </AppFrame>
    </AssistantHost>
  );
}
