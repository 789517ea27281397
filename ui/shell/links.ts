import { WEB_ORIGIN, onServiceDomainHost } from "./origin";

type HostGlobal = { shell?: { open?: (url: string) => Promise<void> } };

/** Open an address in the system browser inside the desktop program, else in a new tab. */
export async function openExternal(
  url: string,
  desktop: boolean,
): Promise<void> {
  const host = (window as unknown as { __MORVEX_HOST__?: HostGlobal })
    .__MORVEX_HOST__;
  if (desktop && host?.shell?.open) {
    const absolute = new URL(url, WEB_ORIGIN + "/").toString();
    try {
      await host.shell.open(absolute);
      return;
    } catch {
      /* refused: fall back to a new window */
    }
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

/** The service's account page: page-relative on the service's own domain. */
export function accountPageUrl(): string {
  return onServiceDomainHost() ? "/account" : `${WEB_ORIGIN}/account`;
}

export const FEEDBACK_URL = `${WEB_ORIGIN}/bugs?product=bot&surface=bot-app`;
export const USAGE_URL = `${WEB_ORIGIN}/account?tab=usage&next=%2Fbot%2F`;
export const PRICING_PAGE = `${WEB_ORIGIN}/pricing`;
