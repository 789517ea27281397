// The service web origin as the page's configuration gives it.
import { WEB_ORIGIN, SERVICE_DOMAIN } from "../core/api/config";

export { WEB_ORIGIN };

export function onServiceDomainHost(): boolean {
  if (!SERVICE_DOMAIN) return false;
  const h = window.location.hostname.toLowerCase();
  return h === SERVICE_DOMAIN || h.endsWith("." + SERVICE_DOMAIN);
}

export function apiHost(apiBase: string): string {
  try {
    return new URL(apiBase).host;
  } catch {
    return apiBase;
  }
}
