// The sidebar's "More" menu: scenes and approvals when their panels exist, the
// guide and the feedback page.
import { createElement } from "react";
import type { MenuItem } from "../kit/Menu";
import { hasPanel, type PanelKind } from "./panels";
import { countLabel } from "./roster";
import type { ShellTexts } from "./text";

interface MoreDeps {
  approvals: number;
  openPanel: (kind: PanelKind) => void;
  openHowto: () => void;
  openFeedback: () => void;
}

export function moreMenuItems(t: ShellTexts, d: MoreDeps): MenuItem[] {
  const items: MenuItem[] = [];
  if (hasPanel("PlaybookGallery"))
    items.push({ key: "scenes", label: t.labels.scenes, onSelect: () => d.openPanel("PlaybookGallery") });
  if (hasPanel("ApprovalsPanel"))
    items.push({
      key: "confirm",
      label: createElement(
        "span",
        null,
        t.labels.confirm,
        d.approvals > 0 ? createElement("span", { className: "cb-count" }, countLabel(d.approvals)) : null,
      ),
      onSelect: () => d.openPanel("ApprovalsPanel"),
    });
  items.push({ key: "guide", label: t.labels.guide, onSelect: d.openHowto });
  items.push({ key: "feedback", label: t.sidebar.feedback, onSelect: d.openFeedback });
  return items;
}
