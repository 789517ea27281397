import { lazy, StrictMode, Suspense } from "react";
import { createRoot } from "react-dom/client";
import { startUp } from "./core/entry";
import { SessionRoot } from "./core/session/SessionRoot";
import "./theme/index.css";

const PermissionsSection = lazy(() => import("./permissions/PermissionsSection"));

const start = startUp();
const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <SessionRoot
        locale={start.locale}
        apiBase={start.apiBase}
        transport={start.transport}
        bridgePresent={start.bridgePresent}
        desktopRuntime={start.desktopRuntime}
        deepLinkReady={start.deepLinkReady}
        permissionsSection={
          <Suspense fallback={null}>
            <PermissionsSection />
          </Suspense>
        }
      />
    </StrictMode>,
  );
}
