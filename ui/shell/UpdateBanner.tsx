import { fill, type ShellTexts } from "./text";
import { WEB_ORIGIN } from "./origin";
import { useUpdateCheck } from "./useUpdateCheck";

type HostGlobal = { app?: { getVersion?: () => Promise<string> } };

const hostVersion = () => {
  const host = (window as unknown as { __MORVEX_HOST__?: HostGlobal })
    .__MORVEX_HOST__;
  return host?.app?.getVersion
    ? host.app.getVersion()
    : Promise.resolve(undefined);
};

export function UpdateBanner({
  t,
  fetch,
}: {
  t: ShellTexts;
  fetch: (url: string, init?: RequestInit) => Promise<Response>;
}) {
  const offer = useUpdateCheck({ fetch, webOrigin: WEB_ORIGIN, hostVersion });
  if (!offer) return null;
  return (
    <div className="cb-update-banner" role="status">
      <span>
        {fill(t.update.text, {
          offered: offer.version,
          running: offer.running,
        })}
      </span>
      <a href={offer.url} target="_blank" rel="noopener noreferrer">
        {t.update.download}
      </a>
    </div>
  );
}
