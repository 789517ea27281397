// The selected bot's pages in the computer pane; a page opens the pages surface on it.
import type { Page } from "../core/api/records";
import { useOp } from "../core/query";
import type { WorkspaceSession } from "../core/session/types";
import { libraryTexts } from "../i18n/library";
import { shelfGroups } from "./rules";
import "./library.css";

interface Props {
  session: WorkspaceSession;
  botId: string;
  onOpen: (pageId: string) => void;
}

export default function LibraryShelf({ session, botId, onOpen }: Props) {
  const t = libraryTexts(session.lang).shelf;
  // Shares its cache with the pages surface, so what changes there shows here.
  const pages = useOp("pages", (signal) => session.client.pages({}, { signal }));
  const mine: Page[] = pages.isError ? [] : (pages.data?.pages ?? []).filter((p) => p.botId === botId);
  const groups = shelfGroups(mine, new Date());
  return (
    <section className="lib-shelf" aria-label={t.title}>
      <h3>{t.title}</h3>
      {groups.length === 0 && !pages.isPending && <p className="lib-muted">{t.empty}</p>}
      {groups.map((g) => (
        <div key={g.group}>
          <h4 className="lib-muted">{t[g.group]}</h4>
          <ul className="lib-list">
            {g.pages.map((p) => (
              <li key={p.id}>
                <button type="button" className="lib-row" onClick={() => onOpen(p.id)}>
                  <span aria-hidden="true">▤</span>
                  <span className="lib-row__title">{p.title}</span>
                  {p.published && <span className="lib-muted">{t.shared}</span>}
                </button>
              </li>
            ))}
          </ul>
        </div>
      ))}
    </section>
  );
}
