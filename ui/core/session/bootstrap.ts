// The bootstrap sequence: the session probe with the bootstrap record, the
// health probe and the model list in parallel, each under its own limit;
// then the session data, the first conversation and the secondary loads.
import type { BotApiClient } from "../api/client";
import { normalizeError, presentError, remedyOf } from "../api/errors";
import type { BootstrapReply, HealthReply, ModelsReply } from "../api/records";
import { cloudComputerOf, fillSessionData, pickFirstConversation } from "./fill";
import { isThemePreference, storedThemePreference } from "./theme";
import { withinTime } from "./timeLimit";
import type { SessionData, ThemePreference } from "./types";

export const LIMITS = {
  probeAndBootstrap: 20_000,
  health: 5000,
  models: 5000,
  firstConversation: 5000,
  agentStatus: 4000,
  plugins: 8000,
  skills: 8000,
  cloudComputer: 5000,
} as const;

export interface BootstrapSinks {
  /** False once a newer run has started; this run's results are then dropped. */
  isCurrent(): boolean;
  setLoading(loading: boolean): void;
  /** Clears the page error and the sign-in state. */
  clearErrors(): void;
  data(): SessionData;
  setData(update: (prev: SessionData) => SessionData): void;
  applyServerTheme(pref: ThemePreference): void;
  /** Switches the interface language when the account saved another one. */
  switchLocale(locale: string): void;
  currentLocale(): string;
  showSignIn(loginUrl?: string): void;
  setPageError(text: string): void;
  /** "Cloud timed out — retry" in the interface language. */
  timeoutText(): string;
}

const ignore = () => undefined;

export async function runBootstrap(client: BotApiClient, bridgePresent: boolean, sinks: BootstrapSinks): Promise<void> {
  sinks.setLoading(true);
  sinks.clearErrors();
  try {
    const sessionAndRecord = withinTime(
      LIMITS.probeAndBootstrap,
      (async () => {
        try {
          await client.ensureSession({ allowGuest: !bridgePresent });
        } catch {
          // the bootstrap call decides
        }
        return client.bootstrap();
      })(),
    );
    const health = withinTime<HealthReply | null>(LIMITS.health, client.health()).catch(() => null);
    const models = withinTime<ModelsReply | null>(LIMITS.models, client.models()).catch(() => null);
    const [boot, h, m] = await Promise.all([sessionAndRecord, health, models]);
    if (!sinks.isCurrent()) return;

    const record: BootstrapReply = boot ?? {};
    sinks.setData((prev) => fillSessionData(prev, record, h, m));
    const user = record.user;
    if (user?.localeSaved && typeof user.locale === "string" && user.locale) sinks.switchLocale(user.locale);
    if (isThemePreference(user?.theme) && user.theme !== storedThemePreference()) sinks.applyServerTheme(user.theme);

    const current = sinks.data();
    const selected = pickFirstConversation(current.selectedId, current.bots, current.rooms);
    if (selected) {
      sinks.setData((prev) => ({ ...prev, selectedId: selected }));
      try {
        const detail = await withinTime(LIMITS.firstConversation, client.botDetail(selected));
        if (sinks.isCurrent()) sinks.setData((prev) => ({ ...prev, firstConversation: { botId: selected, detail } }));
      } catch {
        // the conversation column loads it itself
      }
    }
    if (!sinks.isCurrent()) return;

    client.memories().then((r) => sinks.isCurrent() && sinks.setData((p) => ({ ...p, memories: listOf(r.memories) })), ignore);
    client.goals().then((r) => sinks.isCurrent() && sinks.setData((p) => ({ ...p, goals: listOf(r.goals) })), ignore);
    client.desk().then((r) => sinks.isCurrent() && sinks.setData((p) => ({ ...p, desk: r.desk ?? null })), ignore);
    sinks.setLoading(false);

    withinTime(LIMITS.agentStatus, client.agentStatus()).then((r) => {
      if (sinks.isCurrent() && typeof r?.online === "boolean") {
        const online: boolean = r.online;
        sinks.setData((p) => ({ ...p, cloudAgentOnline: online }));
      }
    }, ignore);
    withinTime(LIMITS.plugins, client.plugins()).then((r) => {
      if (sinks.isCurrent()) {
        sinks.setData((p) => ({ ...p, plugins: listOf(r?.plugins), oauthConfigured: r?.oauthConfigured ?? null }));
      }
    }, ignore);
    withinTime(LIMITS.skills, client.skills()).then((r) => {
      if (sinks.isCurrent()) sinks.setData((p) => ({ ...p, skills: listOf(r?.skills) }));
    }, ignore);
    if (!record.cloudComputer) {
      withinTime(LIMITS.cloudComputer, client.cloudComputer()).then((r) => {
        if (sinks.isCurrent() && r && typeof r === "object") {
          sinks.setData((p) => ({ ...p, cloudComputer: cloudComputerOf(r) }));
        }
      }, ignore);
    }
  } catch (e) {
    if (!sinks.isCurrent()) return;
    const err = normalizeError(e, "/v1/bootstrap");
    if (remedyOf(err) === "login") {
      sinks.showSignIn(err.loginUrl);
    } else if (err.message === "timeout") {
      sinks.setPageError(sinks.timeoutText());
    } else {
      sinks.setPageError(presentError(err, sinks.currentLocale()).body || err.message);
    }
  } finally {
    if (sinks.isCurrent()) sinks.setLoading(false);
  }
}

function listOf(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}
