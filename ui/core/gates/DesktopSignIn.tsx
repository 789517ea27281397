// The sign-in landing page inside the desktop program: sign in through the
// system browser, or paste the token when the browser did not come back.
import { useState, type FormEvent } from "react";
import type { Dictionary, Lang } from "../../i18n";
import { signinTexts } from "../../i18n/signin";
import { openInBrowser } from "../bridge/bridge";
import { PRICING_URL } from "../api/config";
import type { Platform } from "../api/device";
import type { Downloads } from "../session/downloads";
import "./gates.css";

interface Props {
  texts: Dictionary["core"];
  lang: Lang;
  platform: Platform;
  nativeStartUrl: string;
  downloads: Downloads;
  onToken: (token: string) => void;
}

function platformLabel(
  t: Dictionary["signin"]["landing"],
  platform: Platform,
): string {
  if (platform === "macos") return t.platformMac;
  if (platform === "linux") return "Linux";
  return t.platformWindows;
}

export default DesktopSignIn;

export function DesktopSignIn({
  texts,
  lang,
  platform,
  nativeStartUrl,
  downloads,
  onToken,
}: Props) {
  const g = texts.gate;
  const l = signinTexts(lang).landing;
  const s = signinTexts(lang).gate;
  const [token, setToken] = useState("");
  const own =
    platform === "macos"
      ? downloads.mac
      : platform === "windows"
        ? downloads.windows
        : undefined;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const trimmed = token.trim();
    if (trimmed) onToken(trimmed);
  };

  return (
    <main className="cb-gate cb-landing" data-gate="login" data-form="desktop">
      <header className="cb-landing-head">
        <span className="cb-gate-mark" aria-hidden="true">
          {g.mark}
        </span>
        <strong>{l.brandFirst}</strong>
        <span>{l.brandSecond}</span>
        <span className="cb-landing-platform">
          {platformLabel(l, platform)}
        </span>
      </header>
      <div className="cb-landing-body">
        <section className="cb-landing-promo">
          <p className="cb-landing-eyebrow">{l.eyebrow}</p>
          <h1 className="cb-landing-title">
            {l.titleFirst}
            <br />
            {l.titleSecond}
          </h1>
          <p className="cb-landing-text">{l.text}</p>
          <div className="cb-gate-actions">
            <button
              type="button"
              className="cb-gate-primary"
              onClick={() => void openInBrowser(nativeStartUrl)}
            >
              {s.signInTitle}
            </button>
            <button
              type="button"
              className="cb-gate-secondary"
              onClick={() => void openInBrowser(PRICING_URL)}
            >
              {s.pricing}
            </button>
          </div>
          <p className="cb-landing-trust">{l.trust}</p>
          <details className="cb-landing-token">
            <summary>{s.tokenFold}</summary>
            <form onSubmit={submit}>
              <p>{s.tokenHint}</p>
              <input
                type="password"
                value={token}
                onChange={(e) => setToken(e.target.value)}
                placeholder={s.tokenPlaceholder}
                aria-label={s.tokenPlaceholder}
                autoComplete="off"
              />
              <button type="submit" className="cb-gate-secondary">
                {s.connect}
              </button>
            </form>
          </details>
          {own && (
            <p className="cb-gate-downloads">
              <a
                href={own.url}
                onClick={(e) => {
                  e.preventDefault();
                  void openInBrowser(own.url);
                }}
              >
                {platform === "macos" ? g.macDownload : g.windowsDownload}{" "}
                {own.version}
              </a>
            </p>
          )}
        </section>
        <figure className="cb-landing-demo" aria-label={l.demoLabel}>
          <figcaption>{l.demoLabel}</figcaption>
          <p className="cb-landing-demo-prompt">{l.demoPrompt}</p>
          <div className="cb-landing-demo-answer">
            <p>{l.demoAnswer}</p>
            <ul>
              {l.demoTasks.map((task) => (
                <li key={task}>
                  <span aria-hidden="true">✓</span> {task}
                </li>
              ))}
            </ul>
          </div>
        </figure>
      </div>
      <ul className="cb-landing-features">
        {l.features.map((f) => (
          <li key={f.title}>
            <strong>{f.title}</strong>
            <span>{f.text}</span>
          </li>
        ))}
      </ul>
    </main>
  );
}
