// Pages: living documents with revisions, publishing and a public link.
import { useEffect, useRef, useState } from "react";
import type { Page, PageRevision } from "../core/api/records";
import { fill } from "../i18n/fill";
import { libraryTexts } from "../i18n/library";
import { PanelFrame } from "../kit/PanelFrame";
import { StatusBlock } from "../kit/StatusBlock";
import type { PanelProps } from "../shell/panels";
import { PageForm } from "./PageForm";
import { firstLine } from "./rules";
import { errorText } from "../core/api/errors";
import { useSurface } from "./useSurface";
import "./library.css";

export default function PagesSurface({ session, arg, selectedId, onClose }: PanelProps) {
  const { client, lang } = session;
  const t = libraryTexts(lang);
  const p = t.pages;
  const botId = session.data.bots.some((b) => b.id === selectedId) ? selectedId : undefined;
  const s = useSurface("pages", (signal) => client.pages({}, { signal }));
  const [selected, setSelected] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [revisions, setRevisions] = useState<PageRevision[]>([]);

  const loadRevisions = async (id: string) => setRevisions((await client.pageRevisions(id)).revisions);
  const select = (id: string) => {
    setSelected(id);
    setCreating(false);
    setRevisions([]);
    void s.run(() => loadRevisions(id));
  };
  // A page given at opening is selected once.
  const given = arg?.startsWith("page-") ? arg : undefined;
  const opened = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (given && opened.current !== given) {
      opened.current = given;
      select(given);
    }
  });

  const pages = s.data.data?.pages ?? [];
  const page = pages.find((x) => x.id === selected) ?? null;

  const submit = (title: string, body: string) =>
    void s.act(async () => {
      if (creating || !page) {
        const r = await client.createPage({ title, body, botId });
        setCreating(false);
        setSelected(r.page.id);
        await loadRevisions(r.page.id);
      } else {
        await client.updatePage(page.id, { title, body });
        await loadRevisions(page.id);
      }
    });
  const publish = (pg: Page) =>
    void s.act(async () => {
      const r = await client.publishPage(pg.id, { published: !pg.published });
      if (r.url) window.open(new URL(r.url, session.apiBase + "/").href, "_blank", "noopener");
    });
  const copyLink = (pg: Page) =>
    void navigator.clipboard?.writeText(new URL(`/s/${pg.publicShareId}`, window.location.href).href);
  const remove = (pg: Page) =>
    void s.act(async () => {
      await client.deletePage(pg.id);
      if (pg.id === selected) {
        setSelected(null);
        setRevisions([]);
      }
    });
  const restore = (pg: Page, rev: number) =>
    void s.act(async () => {
      await client.restorePage(pg.id, rev);
      await loadRevisions(pg.id);
    });

  return (
    <PanelFrame title={p.title} onClose={onClose} lang={lang} size="wide" data={s.data.isPending ? s.data : undefined}>
      {s.error ? <StatusBlock kind="error" lang={lang} title={errorText(s.error)} /> : null}
      <div className="lib-head">
        <p className="lib-muted">{fill(p.count, { n: pages.length })}</p>
        <button type="button" className="ds-btn ds-btn--sm" disabled={s.busy} onClick={() => setCreating(true)}>
          {p.newPage}
        </button>
      </div>
      {pages.length === 0 && !creating ? (
        <StatusBlock kind="empty" lang={lang} picture="library" title={p.emptyTitle} detail={p.emptyDetail} />
      ) : (
        <ul className="lib-list">
          {pages.map((pg) => (
            <li key={pg.id}>
              <button type="button" className="lib-row" aria-current={pg.id === selected} disabled={s.busy} onClick={() => select(pg.id)}>
                <span aria-hidden="true">{pg.id === selected ? "●" : "○"}</span>
                <span className="lib-row__title">{pg.title}</span>
                <span className="lib-muted">{firstLine(pg.body)}</span>
                <span className="lib-muted">
                  {fill(p.rev, { n: pg.rev ?? 1 })}
                  {pg.published ? p.published : ""}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {(creating || page) && (
        <PageForm
          page={page}
          creating={creating}
          busy={s.busy}
          t={t}
          onSubmit={submit}
          onCancelNew={() => setCreating(false)}
          onPublish={() => page && publish(page)}
          onCopyLink={() => page && copyLink(page)}
          onDelete={() => page && remove(page)}
        />
      )}
      {page && !creating && (
        <section className="lib-revisions">
          <h3>{p.revisions}</h3>
          {revisions.length === 0 ? (
            <p className="lib-muted">{p.noRevisions}</p>
          ) : (
            <ul className="lib-list">
              {revisions.map((r) => (
                <li key={r.rev} className="lib-rev">
                  <span>
                    {fill(p.rev, { n: r.rev })}
                    {r.title ? ` · ${r.title}` : ""}
                  </span>
                  <span className="lib-muted">{firstLine(r.body)}</span>
                  <button type="button" className="ds-btn ds-btn--sm" disabled={s.busy} onClick={() => restore(page, r.rev)}>
                    {t.common.restore}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
    </PanelFrame>
  );
}
