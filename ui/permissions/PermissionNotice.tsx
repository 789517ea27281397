// Under the computer's lease section: what this computer still needs before a
// phone can see and drive it.
import type { Lang } from "../i18n";
import { computerTexts } from "../i18n/computer";
import { coreGranted, granted, permissionsVisible } from "./rules";
import { usePermissionState } from "./usePermissionState";
import "./permissions.css";

export default function PermissionNotice({ lang }: { lang: Lang }) {
  const t = computerTexts(lang === "zh" ? "zh" : "en").permissions;
  const perm = usePermissionState();
  const status = perm.status;
  if (!permissionsVisible(status) || coreGranted(status)) return null;
  const missing = (["screen", "accessibility"] as const).filter((k) => !granted(status, k));
  return (
    <section className="perm-notice" role="status">
      <strong>{t.noticeHeading}</strong>
      <p>{t.noticeText}</p>
      <ul className="perm-rows">
        {missing.map((k) => (
          <li key={k} className="perm-row">
            <span className="perm-row__text">{t.noticeRows[k]}</span>
            <button type="button" className="ds-btn ds-btn--sm" disabled={perm.busy !== null} onClick={() => void perm.ask(k)}>
              {t.openSettings}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
