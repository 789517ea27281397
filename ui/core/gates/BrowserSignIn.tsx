// The sign-in gate of a browser page: the service's sign-in page, the plan page,
// and the app downloads. Loaded only when a page has no session.
import type { Lang } from "../../i18n";
import { signinTexts } from "../../i18n/signin";
import { serviceWebOrigin } from "../api/config";
import type { Downloads } from "../session/downloads";
import { CardHead, DownloadLinks, Features, type GateTexts } from "./Gates";
import "./gates.css";

export default BrowserSignIn;

export function BrowserSignIn({
  t,
  lang,
  loginUrl,
  downloads,
}: {
  t: GateTexts;
  lang: Lang;
  loginUrl: string;
  downloads: Downloads;
}) {
  const s = signinTexts(lang).gate;
  return (
    <main className="cb-gate" data-gate="login" data-form="browser">
      <section className="cb-gate-card">
        <CardHead t={t} />
        <h2 className="cb-gate-subtitle">{s.signInTitle}</h2>
        <p className="cb-gate-text">{s.signInText}</p>
        <div className="cb-gate-actions">
          <a className="cb-gate-primary" href={loginUrl}>
            {s.signIn}
          </a>
          <a
            className="cb-gate-secondary"
            href={`${serviceWebOrigin()}/pricing`}
            target="_blank"
            rel="noreferrer"
          >
            {s.pricing}
          </a>
        </div>
        <Features t={t} />
        <DownloadLinks t={t} downloads={downloads} />
      </section>
    </main>
  );
}
