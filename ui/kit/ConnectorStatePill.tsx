// A connector's live state as a pill with a coloured dot; the state's detail is the tooltip.
import { extensionsTexts } from "../i18n/extensions";
import type { Lang } from "../i18n/index";

type Known = keyof ReturnType<typeof extensionsTexts>["states"];

export function ConnectorStatePill({ state, detail, lang }: { state?: string; detail?: string; lang: Lang }) {
  const labels = extensionsTexts(lang).states;
  const key = (state && state in labels ? state : "not_connected") as Known;
  return (
    <span className={`kit-state-pill kit-state-pill--${key}`} title={detail || undefined} data-state={state}>
      <span className="kit-state-pill__dot" aria-hidden="true" />
      {state && !(state in labels) ? state : labels[key]}
    </span>
  );
}
