// The form that adds a sign-in app or updates one: a preset or a custom provider,
// client id and secret, endpoints for custom providers, scopes.
import { useEffect, useState } from "react";
import type { BotApiClient } from "../core/api/client";
import { errorText } from "../core/api/errors";
import type { OAuthApp, OAuthPreset } from "../core/api/records";
import { extensionsTexts, fill } from "../i18n/extensions";
import type { Lang } from "../i18n/index";
import { useBusy } from "../kit/useBusy";
import { CUSTOM_PROVIDER, formFor, providerOf, redirectUriFor, saveBody, type AppForm } from "./rules";

export interface OAuthAppFormProps {
  client: BotApiClient;
  lang: Lang;
  apps: OAuthApp[];
  presets: OAuthPreset[];
  onSaved: () => void;
}

export function OAuthAppForm({ client, lang, apps, presets, onSaved }: OAuthAppFormProps) {
  const t = extensionsTexts(lang).apps;
  const [choice, setChoice] = useState(presets.some((p) => p.provider === "slack") ? "slack" : (presets[0]?.provider ?? CUSTOM_PROVIDER));
  const [customId, setCustomId] = useState("");
  const custom = choice === CUSTOM_PROVIDER;
  const provider = providerOf(choice, customId);
  const app = apps.find((a) => a.provider === provider);
  const preset = presets.find((p) => p.provider === provider);
  const [form, setForm] = useState<AppForm>(() => formFor(app, preset));
  const { busy, error, run } = useBusy();
  // A different app or preset chosen: start from what it has.
  useEffect(() => setForm(formFor(app, preset)), [app, preset]);

  const save = () =>
    run(async () => {
      await client.saveOAuthApp(provider, saveBody(form, custom));
      setForm((f) => ({ ...f, secret: "" }));
      onSaved();
    });
  const field = (key: keyof AppForm) => ({
    value: form[key],
    onChange: (e: { target: { value: string } }) => setForm({ ...form, [key]: e.target.value }),
  });
  return (
    <form
      className="ext-form"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <h4>{app ? fill(t.updateTitle, { label: app.label ?? app.provider }) : t.addTitle}</h4>
      <select className="ds-input" aria-label={t.provider} value={choice} onChange={(e) => setChoice(e.target.value)}>
        {presets.map((p) => (
          <option key={p.provider} value={p.provider}>
            {p.label ?? p.provider}
          </option>
        ))}
        <option value={CUSTOM_PROVIDER}>{t.custom}</option>
      </select>
      {custom ? (
        <input className="ds-input" aria-label={t.providerId} placeholder={t.providerId} value={customId} onChange={(e) => setCustomId(e.target.value)} />
      ) : (
        <span />
      )}
      <input className="ds-input" aria-label={t.clientId} placeholder={t.clientId} required {...field("clientId")} />
      <input
        className="ds-input"
        type="password"
        autoComplete="off"
        aria-label={t.secret}
        placeholder={app?.hasClientSecret ? t.secretKept : t.secret}
        {...field("secret")}
      />
      {custom && (
        <>
          <input className="ds-input" aria-label="authorize endpoint" placeholder={t.authorizeUrl} required {...field("authorizeUrl")} />
          <input className="ds-input" aria-label="token endpoint" placeholder={t.tokenUrl} required {...field("tokenUrl")} />
        </>
      )}
      <input className="ds-input ext-form__wide" aria-label={t.scopes} placeholder={t.scopes} {...field("scopes")} />
      <button type="submit" className="ds-btn ds-btn--primary ext-form__wide" disabled={busy || !form.clientId.trim() || !provider}>
        {busy ? t.saving : t.save}
      </button>
      {!!error && (
        <div className="ext-error ext-form__wide" role="alert">
          {errorText(error)}
        </div>
      )}
      <p className="ext-hint">
        {t.registerLead}
        <code>{redirectUriFor(provider, apps, presets)}</code>
        {preset?.docs && (
          <>
            {" · "}
            <a href={preset.docs} target="_blank" rel="noreferrer">
              {t.console}
            </a>
          </>
        )}
        {t.registerTail}
      </p>
    </form>
  );
}
