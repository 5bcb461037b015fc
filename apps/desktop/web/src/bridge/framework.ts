// Wrappers of the web-view framework's own commands that the pages call. Unlike the program's
// own commands these are subject to each window's grants: a command the calling window may not
// use is refused like any failed call.

import type { Transport } from "./transport";

export interface Keyring {
  // The stored secret, or null when there is none.
  getPassword(service: string, user: string): Promise<string | null>;
  setPassword(service: string, user: string, password: string): Promise<void>;
  deletePassword(service: string, user: string): Promise<void>;
}

export interface Opener {
  // Opens `url` in the desktop's default browser or mail program (`openWith` left unset), within
  // the window's URL scope.
  openUrl(url: string, openWith?: string): Promise<void>;
  // Shows the items in the file manager; a single path is sent as a one-element list.
  revealItemInDir(paths: string | readonly string[]): Promise<void>;
}

// The calling window (the framework acts on the window whose page calls).
export interface CurrentWindow {
  isDecorated(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  isFullscreen(): Promise<boolean>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  // Starts moving the window with the pointer button that is held down.
  startDragging(): Promise<void>;
  setFocus(): Promise<void>;
}

export function createKeyring(transport: Transport): Keyring {
  return {
    getPassword: async (service, user) => {
      const answer = await transport.invoke("plugin:keyring|get_password", { service, user });
      return typeof answer === "string" ? answer : null;
    },
    setPassword: async (service, user, password) => {
      await transport.invoke("plugin:keyring|set_password", { service, user, password });
    },
    deletePassword: async (service, user) => {
      await transport.invoke("plugin:keyring|delete_password", { service, user });
    },
  };
}

export function createOpener(transport: Transport): Opener {
  return {
    openUrl: async (url, openWith) => {
      await transport.invoke("plugin:opener|open_url", openWith === undefined ? { url } : { url, with: openWith });
    },
    revealItemInDir: async (paths) => {
      await transport.invoke("plugin:opener|reveal_item_in_dir", {
        paths: typeof paths === "string" ? [paths] : [...paths],
      });
    },
  };
}

export function createCurrentWindow(transport: Transport): CurrentWindow {
  const query = async (command: string) => (await transport.invoke(`plugin:window|${command}`)) === true;
  const act = async (command: string) => {
    await transport.invoke(`plugin:window|${command}`);
  };
  return {
    isDecorated: () => query("is_decorated"),
    isMaximized: () => query("is_maximized"),
    isFullscreen: () => query("is_fullscreen"),
    minimize: () => act("minimize"),
    toggleMaximize: () => act("toggle_maximize"),
    close: () => act("close"),
    startDragging: () => act("start_dragging"),
    setFocus: () => act("set_focus"),
  };
}
