// Addresses of the service's own pages, and opening them.
import { serviceWebOrigin, WEB_ORIGIN } from "../core/api/config";
import { onServiceDomainHost } from "./origin";

type HostGlobal = { shell?: { open?: (url: string) => Promise<void> } };

/** Open an address in the system browser inside the desktop program, else in a new tab. */
export async function openExternal(url: string, desktop: boolean): Promise<void> {
  const host = (window as unknown as { __MORVEX_HOST__?: HostGlobal }).__MORVEX_HOST__;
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

export interface ServiceLinks {
  account: string;
  feedback: string;
  usage: string;
  pricing: string;
}

/**
 * The service pages the shell links to. In a browser they live on the origin that
 * served the page; inside the desktop program on the configured service origin.
 */
export function serviceLinks(origin: string, sameDomain = false): ServiceLinks {
  const o = origin.replace(/\/+$/, "");
  return {
    account: sameDomain ? "/account" : `${o}/account`,
    feedback: `${o}/bugs?product=bot&surface=bot-app`,
    usage: `${o}/account?tab=usage&next=%2Fbot%2F`,
    pricing: `${o}/pricing`,
  };
}

/** The links for this page. */
export function pageLinks(desktop: boolean): ServiceLinks {
  return serviceLinks(serviceWebOrigin(window.location, desktop), onServiceDomainHost());
}
