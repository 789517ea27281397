// The application root's session side: token intake, bootstrap, the gates,
// theme and language, and the failure handler handed to the workspace.
import {
  Suspense,
  lazy,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { langOf } from "../../i18n";
import { coreTexts } from "../../i18n/core";
import { currentPageEnv, resolveApiBase } from "../api/base";
import { BotApiClient } from "../api/client";
import {
  normalizeError,
  presentError,
  remedyOf,
  type ErrorPresentation,
} from "../api/errors";
import { ErrorGate, LoadingGate } from "../gates/Gates";
import { StorageKeys, writeStored } from "../storage";
import { runBootstrap } from "./bootstrap";
import { emptySessionData } from "./defaults";
import type { Downloads } from "./downloads";
import { readAddress } from "./intake";
import { browserLoginUrl } from "./loginAddress";
import {
  NEXT_THEME,
  THEME_EVENT,
  appliedThemeOf,
  setThemePreference,
  storedThemePreference,
  type ThemeEventDetail,
} from "./theme";
import type {
  AppliedTheme,
  SessionData,
  ThemePreference,
  WorkspaceSession,
} from "./types";

export interface SessionRootProps {
  locale: string;
  /** The API base from the entry script; when empty the root resolves one itself. */
  apiBase: string;
  transport?: typeof fetch;
  /** Bridge present when the entry script ran. */
  bridgePresent: boolean;
  desktopRuntime: boolean;
  /** Settles once the launch deep links have been brought into the page address. */
  deepLinkReady?: Promise<unknown>;
  permissionsSection?: ReactNode;
}

const DEEP_LINK_WAIT_MS = 1500;

// The workspace is its own chunk; its download starts with the entry script and
// runs alongside the bootstrap, so the gates never wait for it.
const workspaceModule = import("../../shell/Workspace");
// The desktop sign-in page (and its landing texts) loads only when it is shown.
const DesktopSignIn = lazy(() => import("../gates/DesktopSignIn"));
const BrowserSignIn = lazy(() => import("../gates/BrowserSignIn"));
const Workspace = lazy(() =>
  workspaceModule.then((m) => ({ default: m.Workspace })),
);

export function SessionRoot(props: SessionRootProps) {
  const { apiBase, transport, bridgePresent, desktopRuntime } = props;
  const client = useMemo(
    () =>
      new BotApiClient({
        baseUrl: apiBase || resolveApiBase(currentPageEnv()),
        fetchImpl: transport,
      }),
    [apiBase, transport],
  );

  const [locale, setLocaleState] = useState(props.locale);
  const lang = langOf(locale);
  const texts = coreTexts(lang);
  const [loading, setLoading] = useState(true);
  const [signIn, setSignIn] = useState<{ loginUrl?: string } | null>(null);
  const [pageError, setPageError] = useState<string | null>(null);
  const [errorDeck, setErrorDeck] = useState<ErrorPresentation | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [data, setData] = useState<SessionData>(emptySessionData);
  const [themePref, setThemePref] = useState<ThemePreference>(
    storedThemePreference,
  );
  const [applied, setApplied] = useState<AppliedTheme>(() =>
    appliedThemeOf(storedThemePreference()),
  );
  const [downloads, setDownloads] = useState<Downloads>({});

  // Latest values for the async bootstrap.
  const dataRef = useRef(data);
  dataRef.current = data;
  const localeRef = useRef(locale);
  localeRef.current = locale;
  const runRef = useRef(0);

  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

  const bootstrap = useCallback(() => {
    const run = ++runRef.current;
    return runBootstrap(client, bridgePresent, {
      isCurrent: () => runRef.current === run,
      setLoading,
      clearErrors: () => {
        setPageError(null);
        setSignIn(null);
      },
      data: () => dataRef.current,
      setData: (update) => {
        dataRef.current = update(dataRef.current);
        setData(dataRef.current);
      },
      applyServerTheme: (pref) => {
        setThemePreference(pref, true);
      },
      switchLocale: (next) => {
        if (langOf(next) !== langOf(localeRef.current)) setLocaleState(next);
      },
      currentLocale: () => localeRef.current,
      showSignIn: (loginUrl) => setSignIn({ loginUrl }),
      setPageError,
      timeoutText: () =>
        coreTexts(langOf(localeRef.current)).session.cloudTimeout,
    });
  }, [client, bridgePresent]);

  const reportFailure = useCallback((error: unknown) => {
    const err = normalizeError(error);
    if (err.code === "aborted") return;
    const shown = presentError(err, localeRef.current);
    if (shown.action === "login") {
      setSignIn({ loginUrl: err.loginUrl });
      return;
    }
    setPageError(null);
    setErrorDeck(shown);
  }, []);

  const applyToken = useCallback(
    async (text: string, pasted = false) => {
      const token = text.trim();
      if (!token) return;
      try {
        await client.applySessionToken(token);
      } catch (e) {
        if (pasted) {
          setPageError(
            presentError(e, localeRef.current).body ||
              normalizeError(e).message,
          );
          return;
        }
        // A token from the address that the service refuses: the failure handler decides
        // the gate; anything but a sign-in request still loads the workspace.
        setLoading(false);
        reportFailure(e);
        if (remedyOf(normalizeError(e)) !== "login") await bootstrap();
        return;
      }
      setSignIn(null);
      setPageError(null);
      await bootstrap();
    },
    [client, bootstrap, reportFailure],
  );

  // Mount: wait briefly for the launch deep link, read the address once, then sign in and load.
  const mounted = useRef(false);
  useEffect(() => {
    if (mounted.current) return;
    mounted.current = true;
    void (async () => {
      if (props.deepLinkReady) {
        await Promise.race([
          props.deepLinkReady.catch(() => undefined),
          new Promise((r) => setTimeout(r, DEEP_LINK_WAIT_MS)),
        ]);
      }
      const intake = readAddress(window.location.href);
      if (intake.cleaned !== null)
        window.history.replaceState(window.history.state, "", intake.cleaned);
      if (intake.playbook !== null)
        writeStored(StorageKeys.pendingPlaybook, intake.playbook, "session");
      if (intake.token) await applyToken(intake.token);
      else await bootstrap();
      if (intake.connector === "ok") {
        setPageError(null);
        client.plugins().then(
          (r) =>
            setData((p) => ({
              ...p,
              plugins: Array.isArray(r?.plugins) ? r.plugins : p.plugins,
              oauthConfigured: r?.oauthConfigured ?? p.oauthConfigured,
            })),
          () => undefined,
        );
      } else if (intake.connector === "error") {
        const t = coreTexts(langOf(localeRef.current)).session;
        setPageError(
          t.oauthFailed + (intake.connectorReason || t.unknownReason),
        );
      }
    })();
    void import("./downloads")
      .then((m) => m.lookupDownloads())
      .then(setDownloads, () => undefined);
  }, [applyToken, bootstrap, client, props.deepLinkReady]);

  // Theme: follow changes from anywhere; save the ones that did not come from the server.
  useEffect(() => {
    const onTheme = (e: Event) => {
      const detail = (e as CustomEvent<ThemeEventDetail>).detail;
      if (!detail) return;
      setThemePref(detail.pref);
      setApplied(appliedThemeOf(detail.pref));
      if (!detail.fromServer)
        client.setTheme(detail.pref).catch(() => undefined);
    };
    window.addEventListener(THEME_EVENT, onTheme);
    const media = window.matchMedia?.("(prefers-color-scheme: dark)");
    const onSystem = () => setApplied(appliedThemeOf(storedThemePreference()));
    media?.addEventListener?.("change", onSystem);
    return () => {
      window.removeEventListener(THEME_EVENT, onTheme);
      media?.removeEventListener?.("change", onSystem);
    };
  }, [client]);

  const session = useMemo<WorkspaceSession>(
    () => ({
      apiBase: client.baseUrl,
      client,
      lang,
      locale,
      bridgePresent,
      desktopRuntime,
      themePreference: themePref,
      appliedTheme: applied,
      data,
      errorDeck,
      pageError,
      notice,
      permissionsSection: props.permissionsSection,
      actions: {
        reportFailure,
        setNotice,
        setPageError,
        dismissErrorDeck: () => setErrorDeck(null),
        retry: () => void bootstrap(),
        applyToken: (token: string) => applyToken(token),
        signOut: async () => {
          await client.logout().catch(() => undefined);
          window.location.reload();
        },
        setTheme: (pref) => void setThemePreference(pref),
        cycleTheme: () =>
          void setThemePreference(NEXT_THEME[storedThemePreference()]),
        setLocale: (next) => setLocaleState(next),
        saveLocale: async (next) => {
          const reply = await client.updateMe({ locale: next });
          const saved =
            typeof reply?.user?.locale === "string" ? reply.user.locale : next;
          setLocaleState(saved);
          if (reply?.user)
            setData((p) => ({ ...p, user: { ...p.user, ...reply.user } }));
        },
        update: (patch) => {
          const next = {
            ...dataRef.current,
            ...(typeof patch === "function" ? patch(dataRef.current) : patch),
          };
          dataRef.current = next;
          setData(next);
        },
      },
    }),
    [
      client,
      lang,
      locale,
      bridgePresent,
      desktopRuntime,
      themePref,
      applied,
      data,
      errorDeck,
      pageError,
      notice,
      props.permissionsSection,
      reportFailure,
      bootstrap,
      applyToken,
    ],
  );

  if (loading) return <LoadingGate t={texts.gate} downloads={downloads} />;
  if (signIn) {
    if (desktopRuntime || bridgePresent) {
      return (
        <Suspense
          fallback={<LoadingGate t={texts.gate} downloads={downloads} />}
        >
          <DesktopSignIn
            texts={texts}
            lang={lang}
            platform={client.device.platform}
            nativeStartUrl={client.nativeAuthStartUrl("desktop")}
            downloads={downloads}
            onToken={(token) => void applyToken(token, true)}
          />
        </Suspense>
      );
    }
    const loginUrl = browserLoginUrl(signIn.loginUrl, window.location.origin);
    return (
      <Suspense fallback={<LoadingGate t={texts.gate} downloads={downloads} />}>
        <BrowserSignIn
          t={texts.gate}
          lang={lang}
          loginUrl={loginUrl}
          downloads={downloads}
        />
      </Suspense>
    );
  }
  if (pageError && data.bots.length === 0 && data.rooms.length === 0) {
    return (
      <ErrorGate
        t={texts.gate}
        error={pageError}
        onRetry={() => void bootstrap()}
        downloads={downloads}
      />
    );
  }
  return (
    <Suspense fallback={<LoadingGate t={texts.gate} downloads={downloads} />}>
      <Workspace session={session} />
    </Suspense>
  );
}
