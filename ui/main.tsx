import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Workspace } from "./shell/Workspace";
import { BotApiClient } from "./core/api/client";
import { DEFAULT_API_BASE } from "./core/api/config";
import { emptySessionData } from "./core/session/defaults";

// Interim entry until the session root lands.
const root = document.getElementById("root");
if (root) {
  const apiBase = window.__MORVEX_BOT_API__ || DEFAULT_API_BASE;
  const noop = () => undefined;
  createRoot(root).render(
    <StrictMode>
      <Workspace
        session={{
          apiBase,
          client: new BotApiClient({ baseUrl: apiBase }),
          lang: "en",
          locale: "en",
          bridgePresent: false,
          desktopRuntime: false,
          themePreference: "system",
          appliedTheme: "light",
          data: emptySessionData(),
          errorDeck: null,
          pageError: null,
          notice: null,
          actions: {
            reportFailure: noop,
            setNotice: noop,
            setPageError: noop,
            dismissErrorDeck: noop,
            retry: noop,
            applyToken: async () => undefined,
            signOut: async () => undefined,
            setTheme: noop,
            cycleTheme: noop,
            setLocale: noop,
            saveLocale: async () => undefined,
            update: noop,
          },
        }}
      />
    </StrictMode>,
  );
}
