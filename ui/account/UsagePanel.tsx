// The usage panel on its own (the account panel's "Usage" tab shows the same view).
import { PanelFrame } from "../kit/PanelFrame";
import type { PanelProps } from "../shell/panels";
import { useAccountTexts } from "./parts";
import { UsageView } from "./UsageView";

export default function UsagePanel({ session, onClose }: PanelProps) {
  const { t, lang } = useAccountTexts(session);
  return (
    <PanelFrame title={t.usage.title} onClose={onClose} lang={lang} size="wide" closeLabel={t.close}>
      <UsageView session={session} />
    </PanelFrame>
  );
}
