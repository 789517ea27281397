// What the page address brings at mount: a session token (query or
// fragment), a pending playbook and the end of a connector's OAuth flow.

export interface AddressIntake {
  token: string | null;
  playbook: string | null;
  connector: string | null;
  connectorReason: string | null;
  /** The address to put in place (without reloading), or null when unchanged. */
  cleaned: string | null;
}

function fragmentParams(hash: string): URLSearchParams | null {
  const h = hash.startsWith("#") ? hash.slice(1) : hash;
  if (!h) return null;
  const q = h.indexOf("?");
  if (q >= 0) return new URLSearchParams(h.slice(q + 1));
  if (h.includes("=")) return new URLSearchParams(h);
  return null;
}

export function readAddress(href: string): AddressIntake {
  const url = new URL(href);
  const out: AddressIntake = { token: null, playbook: null, connector: null, connectorReason: null, cleaned: null };
  let changed = false;

  const token = url.searchParams.get("token") || url.searchParams.get("session");
  if (url.searchParams.has("token") || url.searchParams.has("session")) {
    url.searchParams.delete("token");
    url.searchParams.delete("session");
    changed = true;
  }
  if (token) out.token = token;

  if (!out.token && url.hash.startsWith("#token=")) {
    const raw = url.hash.slice("#token=".length);
    try {
      out.token = decodeURIComponent(raw) || null;
    } catch {
      out.token = raw || null;
    }
    url.hash = "";
    changed = true;
  }

  if (url.searchParams.has("playbook")) {
    out.playbook = url.searchParams.get("playbook") ?? "";
    url.searchParams.delete("playbook");
    changed = true;
  } else {
    const frag = fragmentParams(url.hash);
    if (frag?.has("playbook")) {
      out.playbook = frag.get("playbook") ?? "";
      url.hash = "";
      changed = true;
    }
  }

  if (url.searchParams.has("connector")) {
    out.connector = url.searchParams.get("connector");
    out.connectorReason = url.searchParams.get("reason");
    for (const k of ["connector", "kind", "reason"]) url.searchParams.delete(k);
    changed = true;
  }

  if (changed) {
    const search = url.searchParams.toString();
    out.cleaned = url.pathname + (search ? "?" + search : "") + (url.hash && url.hash !== "#" ? url.hash : "");
  }
  return out;
}

/** The token of a "morvex-bot://…?token=…" link, or null. */
export function deepLinkToken(link: string): string | null {
  try {
    const url = new URL(link);
    if (url.protocol !== "morvex-bot:") return null;
    const t = url.searchParams.get("token");
    return t ? t : null;
  } catch {
    return null;
  }
}

export function tokenAddress(token: string): string {
  return "/?token=" + encodeURIComponent(token);
}
