// The full-screen states before the workspace: loading and cloud unreachable.
// The sign-in cards are BrowserSignIn and DesktopSignIn, loaded when shown.
import type { Dictionary } from "../../i18n";
import type { Downloads } from "../session/downloads";
import "./gates.css";

export type GateTexts = Dictionary["core"]["gate"];

export function Features({ t }: { t: GateTexts }) {
  return (
    <ul className="cb-gate-features">
      {t.features.map((f) => (
        <li key={f.title}>
          <strong>{f.title}</strong>
          <span>{f.text}</span>
        </li>
      ))}
    </ul>
  );
}

export function DownloadLinks({
  t,
  downloads,
}: {
  t: GateTexts;
  downloads: Downloads;
}) {
  if (!downloads.mac && !downloads.windows) return null;
  return (
    <p className="cb-gate-downloads">
      {downloads.mac && (
        <a href={downloads.mac.url} target="_blank" rel="noreferrer">
          {t.macDownload} {downloads.mac.version}
        </a>
      )}
      {downloads.windows && (
        <a href={downloads.windows.url} target="_blank" rel="noreferrer">
          {t.windowsDownload} {downloads.windows.version}
        </a>
      )}
    </p>
  );
}

export function CardHead({ t }: { t: GateTexts }) {
  return (
    <>
      <div className="cb-gate-mark" aria-hidden="true">
        {t.mark}
      </div>
      <h1 className="cb-gate-title">{t.title}</h1>
      <p className="cb-gate-tagline">{t.tagline}</p>
    </>
  );
}

export function LoadingGate({
  t,
  downloads,
}: {
  t: GateTexts;
  downloads: Downloads;
}) {
  return (
    <main className="cb-gate" data-gate="loading" aria-busy="true">
      <section className="cb-gate-card">
        <CardHead t={t} />
        <div
          className="cb-gate-spinner"
          role="progressbar"
          aria-label={t.loading}
        />
        <p className="cb-gate-status">{t.loading}</p>
        <DownloadLinks t={t} downloads={downloads} />
      </section>
    </main>
  );
}

export function ErrorGate({
  t,
  error,
  onRetry,
  downloads,
}: {
  t: GateTexts;
  error: string;
  onRetry: () => void;
  downloads: Downloads;
}) {
  return (
    <main className="cb-gate" data-gate="error">
      <section className="cb-gate-card">
        <CardHead t={t} />
        <h2 className="cb-gate-subtitle">{t.errorTitle}</h2>
        <p className="cb-gate-error" role="alert">
          {error}
        </p>
        <button type="button" className="cb-gate-primary" onClick={onRetry}>
          {t.retry}
        </button>
        <Features t={t} />
        <DownloadLinks t={t} downloads={downloads} />
      </section>
    </main>
  );
}
