// Window globals shared between the host, the entry script and the app.

export type InvokeFn = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

/** The host's public global, as the desktop program injects it. */
export interface MorvexHostGlobal {
  core?: { invoke?: InvokeFn };
  invoke?: InvokeFn;
  event?: {
    listen?: <T>(name: string, handler: (e: HostEvent<T>) => void) => Promise<() => void>;
    unlisten?: (id: unknown) => void;
  };
  shell?: { open?: (url: string) => Promise<void> };
  /** The streaming lane's URL scheme, when the host offers one. */
  lane?: { scheme?: string };
  app?: { getVersion?: () => Promise<string> };
  deepLink?: {
    getCurrent?: () => Promise<string[] | null>;
    onOpenUrl?: (handler: (urls: string[]) => void) => Promise<() => void>;
  };
  notification?: {
    isPermissionGranted?: () => Promise<boolean>;
    requestPermission?: () => Promise<"granted" | "denied">;
    sendNotification?: (n: { title: string; body: string }) => void;
  };
}

declare global {
  /** The app's version, put in by the build from package.json. */
  const __MORVEX_VERSION__: string;
  interface Window {
    __MORVEX_HOST_INTERNALS__?: { invoke?: InvokeFn };
    __MORVEX_HOST__?: MorvexHostGlobal;
    __MORVEX_BOT_API__?: string;
    __MORVEX_APP_VERSION__?: string;
    __MORVEX_CLIENT__?: string;
    /** Set by the entry script when the bridge is present at load. */
    __MORVEX_DESKTOP__?: boolean;
  }
}

export function win(): (Window & typeof globalThis) | undefined {
  return typeof window === "undefined" ? undefined : window;
}
