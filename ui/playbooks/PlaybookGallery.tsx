// "Start from a scenario": browse and search the desks, hire one. Opens on the stored
// focus, or on what it was asked for (a desk to hire at once, a purpose).
import { useEffect, useMemo, useRef, useState } from "react";
import { useEventBus } from "../core/events";
import { readGalleryArg } from "../core/playbookArg";
import { readStored, StorageKeys } from "../core/storage";
import { fill } from "../i18n/fill";
import { playbookTexts } from "../i18n/playbooks";
import { shellTexts } from "../i18n/shell";
import { PanelFrame } from "../kit/PanelFrame";
import type { PanelProps } from "../shell/panels";
import { catalogueStats, connectedIds, PILLARS, PURPOSES, type Playbook } from "./catalogue";
import { ALL, cardView, galleryEntries, initialPurpose, resolveDesk } from "./gallery";
import { PlaybookCard } from "./PlaybookCard";
import { useHire } from "./useHire";
import "./playbooks.css";

export default function PlaybookGallery({ session, arg, onClose, onSelect }: PanelProps) {
  const { lang } = session;
  const zh = lang === "zh";
  const t = playbookTexts(lang);
  const purposeLabels = shellTexts(lang).purposes;
  const bus = useEventBus();
  const [purpose, setPurpose] = useState(() => initialPurpose(readStored(StorageKeys.purpose), PURPOSES));
  const [pillar, setPillar] = useState(ALL);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState<string | null>(null);
  const { hire, hiringId, canHire } = useHire(session, { onHired: onClose, onSelect });
  const connected = useMemo(() => connectedIds(session.data.plugins), [session.data.plugins]);

  // What the gallery was opened for; read again when it is asked for something else.
  const handled = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (handled.current === arg) return;
    handled.current = arg;
    const intent = readGalleryArg(arg);
    if (intent.kind === "purpose") setPurpose(initialPurpose(intent.purpose, PURPOSES));
    if (intent.kind !== "hire") return;
    const r = resolveDesk(intent.id, canHire);
    if (r.action === "hire") {
      setHighlight(r.playbook.id);
      void hire(r.playbook);
    } else {
      if (r.purpose) setPurpose(r.purpose);
      setHighlight(r.highlight ?? null);
    }
  }, [arg, canHire, hire]);

  const shown = galleryEntries({ purpose, pillar, query, highlight });
  const highlightRef = useRef<HTMLLIElement | null>(null);
  const shownHighlight = shown.some((p) => p.id === highlight);
  useEffect(() => {
    if (shownHighlight) highlightRef.current?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [shownHighlight, highlight]);

  const stats = catalogueStats();
  const connect = () => {
    onClose();
    bus.emit("openPanel", { name: "PluginsModal" });
  };
  const footer = canHire ? (
    <button
      type="button"
      className="ds-btn ds-btn--ghost"
      onClick={() => {
        onClose();
        bus.emit("openPanel", { name: "CreateBotModal" });
      }}
    >
      {t.gallery.custom}
    </button>
  ) : null;

  const card = (p: Playbook) => (
    <PlaybookCard
      key={p.id}
      ref={p.id === highlight ? highlightRef : undefined}
      p={p}
      zh={zh}
      highlighted={p.id === highlight}
      view={cardView(p, { connected, hiringId, canHire })}
      t={t.gallery}
      onHire={() => void hire(p)}
      onConnect={connect}
    />
  );

  return (
    <PanelFrame title={t.gallery.title} onClose={onClose} lang={lang} size="wide" footer={footer}>
      <p className="pb-sub">{fill(t.gallery.stats, { ...stats })}</p>
      {canHire ? null : <p className="pb-note">{t.gallery.guestNote}</p>}
      <Chips
        label={t.gallery.allPurposes}
        value={purpose}
        options={PURPOSES.map((id) => [id, purposeLabels[id]])}
        onPick={setPurpose}
      />
      <Chips
        label={t.gallery.allPillars}
        value={pillar}
        options={PILLARS.map((id) => [id, t.pillars[id]])}
        onPick={setPillar}
      />
      <input
        className="pb-search"
        type="search"
        value={query}
        placeholder={t.gallery.searchPlaceholder}
        aria-label={t.gallery.searchLabel}
        onChange={(e) => setQuery(e.target.value)}
      />
      {shown.length === 0 ? (
        <p className="pb-empty" role="status">
          {t.gallery.nothing}
        </p>
      ) : (
        <ul className="pb-grid">{shown.map(card)}</ul>
      )}
    </PanelFrame>
  );
}

function Chips(p: { label: string; value: string; options: [string, string][]; onPick: (id: string) => void }) {
  const all: [string, string][] = [[ALL, p.label], ...p.options];
  return (
    <div className="pb-chips" role="group" aria-label={p.label}>
      {all.map(([id, text]) => (
        <button
          key={id}
          type="button"
          className="pb-chip"
          aria-pressed={p.value === id}
          onClick={() => p.onPick(id)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}
