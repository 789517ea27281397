// The Sign-in apps tab: the workspace's OAuth client registrations with the user's
// credential for each, and (for owners) the form that adds or updates one.
import type { BotApiClient } from "../core/api/client";
import { errorText } from "../core/api/errors";
import type { Credential, OAuthApp } from "../core/api/records";
import { useOp } from "../core/query";
import { extensionsTexts, fill } from "../i18n/extensions";
import type { Lang } from "../i18n/index";
import { useBusy } from "../kit/useBusy";
import { OAuthAppForm } from "./OAuthAppForm";
import { pastedProviders } from "./rules";
import "./extensions.css";

export interface OAuthAppsPanelProps {
  client: BotApiClient;
  lang: Lang;
  /** Tells the Apps dialog to reload its plugin list. */
  onChanged: () => void;
}

export function OAuthAppsPanel({ client, lang, onChanged }: OAuthAppsPanelProps) {
  const t = extensionsTexts(lang).apps;
  const apps = useOp("oauthApps", (signal) => client.oauthApps({}, { signal }));
  const creds = useOp("credentials", (signal) => client.credentials({}, { signal }));
  const { error, run } = useBusy();
  const reload = async () => {
    await Promise.all([apps.refetch(), creds.refetch()]);
    onChanged();
  };
  const credentials = creds.data?.credentials ?? [];
  const connect = (provider: string) =>
    run(async () => {
      const next = window.location.pathname + window.location.search || "/bot/";
      const { authorizeUrl } = await client.startOAuth2(provider, { next });
      window.location.assign(authorizeUrl);
    });
  const disconnect = async (provider: string) => {
    await client.deleteCredential(provider).catch(() => undefined);
    await reload();
  };
  const removeApp = async (app: OAuthApp) => {
    if (!window.confirm(fill(t.confirmRemove, { label: app.label ?? app.provider }))) return;
    await client.deleteOAuthApp(app.provider).catch(() => undefined);
    await reload();
  };

  const failure = apps.isError ? errorText(apps.error) : creds.isError ? errorText(creds.error) : error ? errorText(error) : "";
  const list = apps.data?.apps ?? [];
  const pasted = pastedProviders(credentials);
  return (
    <section className="ext-panel" aria-label="Sign-in apps">
      {failure && (
        <div className="ext-error" role="alert">
          {failure}
        </div>
      )}
      {apps.isPending || creds.isPending ? (
        <p>{t.loading}</p>
      ) : list.length === 0 ? (
        <p>
          {t.empty}
          <br />
          <span className="ext-hint">{t.emptyDetail}</span>
        </p>
      ) : (
        <ul className="ext-list">
          {list.map((app) => (
            <AppRow
              key={app.provider}
              app={app}
              lang={lang}
              credential={credentials.find((c) => c.provider === app.provider && c.kind !== "secret")}
              canManage={!!apps.data?.canManage}
              onConnect={() => void connect(app.provider)}
              onDisconnect={() => void disconnect(app.provider)}
              onRemove={() => void removeApp(app)}
            />
          ))}
        </ul>
      )}
      {pasted.length > 0 && (
        <p className="ext-hint">
          {t.pasted}
          {pasted.join(", ")}
        </p>
      )}
      {apps.data &&
        (apps.data.canManage ? (
          <OAuthAppForm client={client} lang={lang} apps={list} presets={apps.data.presets} onSaved={() => void reload()} />
        ) : (
          <p className="ext-hint">{t.ownerOnly}</p>
        ))}
    </section>
  );
}

interface AppRowProps {
  app: OAuthApp;
  lang: Lang;
  credential?: Credential;
  canManage: boolean;
  onConnect: () => void;
  onDisconnect: () => void;
  onRemove: () => void;
}

function AppRow({ app, lang, credential, canManage, onConnect, onDisconnect, onRemove }: AppRowProps) {
  const t = extensionsTexts(lang).apps;
  const scopes = app.scopes?.length ? app.scopes.join(" ") : t.noScopes;
  return (
    <li className="ext-row" data-provider={app.provider}>
      <div className="ext-row__head">
        <span className="ext-row__name">{app.label ?? app.provider}</span>
        <span className="ext-badge">{app.pkce ? t.pkce : t.plain}</span>
        <span className="ext-badge">{app.hasClientSecret ? t.secretStored : t.noSecret}</span>
        {credential && (
          <span
            className={`kit-state-pill kit-state-pill--${credential.lastError ? "needs_auth" : "connected"}`}
            title={credential.lastError || undefined}
          >
            <span className="kit-state-pill__dot" aria-hidden="true" />
            {credential.lastError ? t.reauthorise : t.authorised}
          </span>
        )}
        <span className="ext-row__actions">
          <button type="button" className="ds-btn ds-btn--sm ds-btn--primary" onClick={onConnect}>
            {credential ? t.reconnect : t.connect}
          </button>
          {credential && (
            <button type="button" className="ds-btn ds-btn--sm" onClick={onDisconnect}>
              {t.disconnect}
            </button>
          )}
          {canManage && (
            <button type="button" className="ds-btn ds-btn--sm ds-btn--danger" onClick={onRemove}>
              {t.removeApp}
            </button>
          )}
        </span>
      </div>
      <div className="ext-row__meta">
        <code>{app.clientId}</code> · {scopes}
        {credential?.expiresAt ? t.expires + new Date(credential.expiresAt).toLocaleString() : ""}
        {credential?.hasRefreshToken ? t.autoRefresh : ""}
      </div>
      <div className="ext-row__meta">
        {t.redirect}
        <code>{app.redirectUri}</code>
      </div>
    </li>
  );
}
