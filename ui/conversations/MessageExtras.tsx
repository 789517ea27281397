// What a message carries besides its text: sources, app cards, a screenshot and
// attachments.

import type { AppCard, MessageAttachment, TurnStep } from "./types";
import type { ConversationTexts } from "./texts";
import { collectSources, hostOf } from "./logic/steps";
import { attachmentTile } from "./logic/composer";
import { MediaElement } from "./MediaElement";
import { filterUrl } from "./logic/urlFilter";

export function Sources({
  steps,
  t,
}: {
  steps?: TurnStep[];
  t: ConversationTexts;
}) {
  const list = collectSources(steps);
  if (list.length === 0) return null;
  return (
    <div className="cb-sources">
      <div className="cb-section-title">{t.sources(list.length)}</div>
      <div className="cb-sources-grid">
        {list.map((s, i) => {
          const host = s.host || hostOf(s.url);
          return (
            <a
              key={s.url}
              className="cb-source"
              href={s.url}
              target="_blank"
              rel="noopener noreferrer nofollow"
            >
              <span className="cb-source-n">{i + 1}</span>
              <span className="cb-source-title">{s.title || host}</span>
              <span className="cb-source-host">{host}</span>
            </a>
          );
        })}
      </div>
    </div>
  );
}

const APP_BADGES: Record<string, string> = {
  figma: "F",
  notion: "N",
  canva: "C",
};

export function AppCards({ cards }: { cards: AppCard[] }) {
  return (
    <div className="cb-app-cards">
      {cards.map((c, i) => (
        // Same gate as Markdown links: a refused URL leaves a card that opens nothing.
        <a
          key={i}
          className="cb-app-card"
          href={filterUrl(c.url ?? "") || undefined}
          target="_blank"
          rel="noopener noreferrer nofollow"
        >
          <span className={`cb-app-badge is-${c.kind ?? "generic"}`}>
            {APP_BADGES[c.kind ?? ""] ?? "↗"}
          </span>
          <span className="cb-app-text">
            <span className="cb-app-title">{c.title}</span>
            {c.source && <span className="cb-app-source">{c.source}</span>}
            {c.description && (
              <span className="cb-app-desc">{c.description}</span>
            )}
          </span>
        </a>
      ))}
    </div>
  );
}

export function Screenshot({
  url,
  caption,
  apiBase,
  t,
}: {
  url: string;
  caption?: string;
  apiBase: string;
  t: ConversationTexts;
}) {
  const absolute =
    url.startsWith("http") || url.startsWith("data:")
      ? url
      : apiBase.replace(/\/+$/, "") + url;
  return (
    <button
      type="button"
      className="cb-screenshot"
      onClick={() => window.open(absolute, "_blank", "noopener")}
    >
      <MediaElement
        src={url}
        alt={caption || t.pcScreenshot}
        apiBase={apiBase}
      />
      {caption && <span className="cb-screenshot-caption">{caption}</span>}
    </button>
  );
}

export function Attachments({
  items,
  t,
}: {
  items: MessageAttachment[];
  t: ConversationTexts;
}) {
  return (
    <div className="cb-attachments">
      {items.map((a) => (
        <span key={a.id || a.name} className="cb-attachment">
          <span
            className={`cb-attachment-tile is-${attachmentTile(a.kind).toLowerCase()}`}
          >
            {attachmentTile(a.kind)}
          </span>
          <span className="cb-attachment-name" title={a.name}>
            {a.name}
          </span>
          {a.sizeLabel && (
            <span className="cb-attachment-size">{a.sizeLabel}</span>
          )}
          {a.kind === "image" && a.ocr?.chars ? (
            <span className="cb-attachment-ocr">{t.ocr(a.ocr.chars)}</span>
          ) : null}
        </span>
      ))}
    </div>
  );
}
