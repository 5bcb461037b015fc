import { createContext, useContext, type ComponentType, type ReactNode } from "react";
import type { HeardPlan, Insights, OpenTurn, Turn } from "@zuvo/recorder";

export interface AppRouter {
  pathname: string;
  push(path: string): void;
  replace(path: string): void;
  back(): void;
  forward(): void;
  canGoBack: boolean;
  canGoForward: boolean;
}

export type ThemeChoice = "light" | "dark" | "system";
export interface ThemeState {
  theme: ThemeChoice;
  resolvedTheme: "light" | "dark";
  setTheme(theme: string): void;
}

export interface LinkProps extends React.AnchorHTMLAttributes<HTMLAnchorElement> {
  href: string;
}

export interface ReportContext {
  boundary: string;
  componentStack?: string;
  digest?: string;
}

/** What the info panel of the live page shows about the running recording. */
export interface LiveRecordingInfo {
  title: string;
  source: string;
  /** "Auto" counts as no language. */
  language: string;
  speakerCount: number;
  place: string;
  emptyTranscript: string;
  transcriptNote?: string;
}

export interface StartOptions {
  meeting?: boolean;
  /** Present (even null, for the personal space) when the user chose a workspace. */
  organizationId?: string | null;
  /** Continue this recording as a new run. */
  into?: string;
}

/**
 * The live recording as the screens read and drive it. The desktop's adapter records through the
 * native half; hooks re-render through an external-store subscription.
 */
export interface LiveAdapter {
  useActive(): boolean;
  useSeconds?(): number;
  usePaused?(): boolean;
  togglePause?(): void;
  /** Polled by meters on every animation frame: 0..1. */
  voiceLevel?(): number;
  useRecordingId?(): string | null;
  /** This device's id, as the service knows it. */
  deviceId?(): Promise<string>;
  useInfo?(): LiveRecordingInfo;
  useTranscript?(): readonly Turn[];
  useTurn?(): OpenTurn;
  useInsights?(watch?: boolean): Insights | null;
  useHeardPlans?(): readonly HeardPlan[];
  sendWordsNow?(recordingId: string, ms: number): Promise<unknown>;
  useUpload?(): null | { done: number; total: number };
  addNote?(text: string): void;
  useNotes?(): readonly string[];
  nameSpeaker?(speakerId: string, name: string): Promise<boolean>;
  start?(options: StartOptions): Promise<void>;
  /** Finishes the run and answers the route to open. */
  finish?(): Promise<string>;
  recordsMore?: boolean;
  meetingSound?(): "computer" | "tab" | string;
  useWaiting?(recordingId: string): { pieces: number; sent: number } | null;
  sendWaiting?(): void;
  /** Runs the last upload pass before sign-out (at most `ms`); answers how many pieces stay unsent. */
  beforeSignOut?(ms: number): Promise<number>;
}

/**
 * Everything host-specific the shared application reaches. A missing key means "not available on
 * this host".
 */
export interface PlatformAdapter {
  Link: ComponentType<LinkProps>;
  usePathname(): string;
  useRouter(): AppRouter;
  useTheme(): ThemeState;
  client?: unknown;
  live?: LiveAdapter;
  auth?: { signOut(): Promise<void>; deleteAccount?(): Promise<void> };
  onWindowOpened?(callback: () => void): () => void;
  /** Calls back with each address the browser comes back to after an outside sign-in (connectors); answers the unsubscribe. */
  onConnectReturn?(callback: (address: string) => void): () => void;
  openExternal?(url: string): void;
  saveFile?(name: string, blob: Blob): Promise<void>;
  locate?(): Promise<unknown>;
  websiteUrl?: string;
  about?: { version: string; checkForUpdates(): Promise<unknown> };
  settingsSections?: unknown[];
  reportError?(error: unknown, context: ReportContext): void;
  /** Lets the host claim an error (it then propagates past the boundaries). */
  rethrow?(error: unknown): boolean;
  development?: unknown;
  [key: string]: unknown;
}

const Platform = createContext<PlatformAdapter | null>(null);

export function AppPlatform({ value, children }: { value: PlatformAdapter; children?: ReactNode }) {
  return <Platform.Provider value={value}>{children}</Platform.Provider>;
}

export function usePlatform(): PlatformAdapter {
  const value = useContext(Platform);
  if (!value) throw new Error("The app's screens need an <AppPlatform> around them.");
  return value;
}

/** The platform when one is provided, else null (for the boundaries above the platform). */
export function useOptionalPlatform(): PlatformAdapter | null {
  return useContext(Platform);
}

const NO_RECORDING = () => false;
/** Whether a recording runs on this device (false where the host has no live adapter). */
export function useRecordingActive(): boolean {
  const live = useOptionalPlatform()?.live;
  return (live?.useActive ?? NO_RECORDING)();
}
