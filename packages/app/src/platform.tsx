import { createContext, useContext, type ComponentType, type ReactNode } from "react";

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

/** The live recording as the frame reads it (the desktop's adapter comes with the recorder). */
export interface LiveAdapter {
  useActive(): boolean;
  useSeconds?(): number;
  useRecordingId?(): string | null;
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
  auth?: { signOut(): Promise<void> };
  onWindowOpened?(callback: () => void): () => void;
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
