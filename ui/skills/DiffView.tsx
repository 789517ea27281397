// The difference of one earlier version against the current steps.
import { useMemo } from "react";
import { fill, type SkillsTexts } from "../i18n/skills";
import { revisionDiff } from "./lineDiff";

const MARK = { same: " ", added: "+", deleted: "−" } as const;

export function DiffView({ before, after, t }: { before: string; after: string; t: SkillsTexts["skills"] }) {
  const d = useMemo(() => revisionDiff(before, after), [before, after]);
  const changed = d.added + d.deleted > 0;
  return (
    <div className="sk-diff">
      <p className="sk-diff__summary">
        {changed ? fill(t.diffSummary, { a: d.added, d: d.deleted }) : t.identical}
      </p>
      <pre className="sk-diff__lines">
        {d.entries.map((e, i) =>
          e.kind === "gap" ? (
            <div key={i} className="sk-diff__gap">
              {fill(t.gap, { n: e.count })}
            </div>
          ) : (
            <div key={i} className={`sk-diff__line is-${e.kind}`}>
              <span aria-hidden="true">{MARK[e.kind]} </span>
              {e.text}
            </div>
          ),
        )}
      </pre>
    </div>
  );
}
