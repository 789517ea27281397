// A bot's extra links in the conversation header; each opens in a new tab.
import { SERVICE_DOMAIN, WEB_ORIGIN } from "../core/api/config";
import type { ExtraLink } from "../core/api/records";
import { linkHref, readLinks } from "../core/botLinks";
import { botsTexts } from "../i18n/bots";
import "./avatar.css";

interface Props {
  bot: { id?: string; extraLinks?: ExtraLink[]; settings?: { extraLinks?: ExtraLink[] } };
  zh: boolean;
}

function onServiceSite(): boolean {
  if (!SERVICE_DOMAIN || typeof window === "undefined") return false;
  const h = window.location.hostname.toLowerCase();
  return h === SERVICE_DOMAIN || h.endsWith("." + SERVICE_DOMAIN);
}

export function BotLinks({ bot, zh }: Props) {
  const links = readLinks(bot, WEB_ORIGIN);
  if (links.length === 0) return null;
  const here = onServiceSite();
  return (
    <nav className="cb-bot-links" aria-label={botsTexts(zh ? "zh" : "en").links.title}>
      {links.map((l) => (
        <a key={l.url} href={linkHref(l.url, WEB_ORIGIN, here)} target="_blank" rel="noopener noreferrer">
          {(zh && l.labelZh) || l.label}
        </a>
      ))}
    </nav>
  );
}
