// The Apps dialog: the marketplace and the user's apps, the catalogue chip and refresh,
// and the tabs behind the connectors (extensions, sign-in apps, features).
import { useState } from "react";
import CapabilitiesPanel from "../capabilities/CapabilitiesPanel";
import { McpServersPanel, OAuthAppsPanel } from "../extensions";
import { PanelFrame } from "../kit/PanelFrame";
import type { PanelProps } from "../shell/panels";
import { AppCard } from "./AppCard";
import { catalogChip, filterCards, groupCards, type Tab } from "./logic";
import { useApps } from "./useApps";
import "./apps.css";

const TABS: Tab[] = ["marketplace", "yours", "extensions", "signin", "features"];

export default function AppsDialog({ session, arg, onClose }: PanelProps) {
  const d = useApps(session);
  const { t, lang } = d;
  const [tab, setTab] = useState<Tab>("marketplace");
  const [query, setQuery] = useState("");
  const [refreshing, setRefreshing] = useState(false);
  const [reloadCount, setReloadCount] = useState(0);
  const chip = catalogChip(d.catalog, t, (iso) => new Date(iso).toLocaleTimeString(lang));
  const listing = tab === "marketplace" || tab === "yours";
  const groups = listing ? groupCards(filterCards(d.cards, tab, query), tab) : [];

  const refresh = async () => {
    setRefreshing(true);
    try {
      await d.client.refreshConnectors().catch(() => undefined);
      d.reloadCatalog();
      await d.reloadPlugins();
      setReloadCount((n) => n + 1);
    } finally {
      setRefreshing(false);
    }
  };

  return (
    <PanelFrame title={t.title} onClose={onClose} lang={lang} size="wide" closeLabel={t.close}>
      <p className="ap-muted ap-subtitle">{t.subtitle}</p>
      <div className="ap-toolbar">
        <div className="ap-tabs" role="tablist" aria-label={t.title}>
          {TABS.map((k) => (
            <button
              key={k}
              type="button"
              role="tab"
              className="ap-tab"
              aria-selected={tab === k}
              onClick={() => setTab(k)}
            >
              {t.tabs[k]}
            </button>
          ))}
        </div>
        <button
          type="button"
          className="ds-btn ds-btn--sm"
          title={t.refreshTip}
          disabled={refreshing}
          onClick={() => void refresh()}
        >
          {refreshing ? t.refreshing : t.refresh}
        </button>
        {chip && (
          <span className="ap-chip" title={chip.title} data-testid="catalog-chip">
            {chip.text}
          </span>
        )}
        {listing && (
          <input
            type="search"
            className="ds-input ap-search"
            placeholder={t.search}
            aria-label={t.search}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        )}
      </div>
      {listing && groups.length === 0 && tab === "yours" && <p className="ap-muted">{t.noneInstalled}</p>}
      {groups.map((g) => (
        <section key={g.key} className="ap-group" aria-label={t.groups[g.key]}>
          <h3 className="ap-h">{t.groups[g.key]}</h3>
          <ul className="ap-list">
            {g.items.map((c) => (
              <AppCard key={c.id} card={c} d={d} highlight={c.id === arg} />
            ))}
          </ul>
        </section>
      ))}
      {tab === "features" && <CapabilitiesPanel client={d.client} lang={lang} />}
      {tab === "extensions" && (
        <McpServersPanel
          client={d.client}
          lang={lang}
          instructions={d.instructions}
          onSaveInstructions={d.saveInstructions}
          reloadKey={reloadCount}
        />
      )}
      {tab === "signin" && <OAuthAppsPanel client={d.client} lang={lang} onChanged={() => void d.reloadPlugins()} />}
    </PanelFrame>
  );
}
