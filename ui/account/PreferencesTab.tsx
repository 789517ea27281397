// The "Preferences" tab: language, time zone (with the clock in that zone), moving long
// tasks to the background, appearance and the computer permissions.
import { useMemo } from "react";
import type { UpdateMeInput } from "../core/api/generated/contract";
import type { ThemePreference, WorkspaceSession } from "../core/session/types";
import { browserTimeZone, effectiveTimeZone, formatTimestamp, timeZoneLabel, timeZoneList } from "../core/time";
import { fill } from "../i18n/fill";
import type { AccountTexts } from "../i18n/account";
import { CheckField, SelectField } from "../kit/Field";
import { localeOf, zoneChoice } from "./logic";
import { useNow } from "./parts";

const LANGUAGES = [
  { value: "en", label: "English" },
  { value: "zh", label: "中文" },
  { value: "ja", label: "日本語" },
  { value: "ko", label: "한국어" },
];
const THEMES: { pref: ThemePreference; icon: string }[] = [
  { pref: "system", icon: "◐" },
  { pref: "light", icon: "☀" },
  { pref: "dark", icon: "☾" },
];
const CLOCK_MS = 30_000;

interface Props {
  t: AccountTexts;
  session: WorkspaceSession;
  onSave(change: UpdateMeInput, ok: string): void;
  onLocale(code: string): void;
}

export function PreferencesTab({ t, session, onSave, onLocale }: Props) {
  const p = t.prefs;
  const user = session.data.user;
  const zone = user?.timezone ?? "";
  const now = useNow(CLOCK_MS);
  const zones = useMemo(() => {
    const at = new Date();
    const list = timeZoneList();
    if (zone && !list.includes(zone)) list.unshift(zone);
    return [
      { value: "", label: fill(p.followDevice, { zone: browserTimeZone() }) },
      ...list.map((z) => ({ value: z, label: zoneChoice(z, timeZoneLabel(z, at)) })),
    ];
  }, [zone, p.followDevice]);
  const shownZone = effectiveTimeZone(zone);
  const clock = formatTimestamp(now, { zone: shownZone, locale: localeOf(session.lang) });

  return (
    <div className="ac-form">
      <SelectField
        name="locale"
        label={p.language}
        value={session.lang}
        options={LANGUAGES}
        hint={p.languageHint}
        onChange={(code) => onLocale(code)}
      />
      <SelectField
        name="timezone"
        label={p.timezone}
        value={zone}
        options={zones}
        hint={
          <span data-testid="account-clock">
            {p.clockLead}
            {clock} ({shownZone}) {p.clockTail}
          </span>
        }
        onChange={(z) => onSave({ timezone: z }, p.timezoneSaved)}
      />
      <CheckField
        name="autoBackground"
        label={p.autoBackground}
        checked={user?.autoBackground !== false}
        onChange={(on) => onSave({ autoBackground: on }, p.saved)}
      />
      <p className="ds-field__hint">{p.autoBackgroundHint}</p>
      <div className="ds-field">
        <span className="ds-field__label" id="ac-appearance">
          {p.appearance}
        </span>
        <div className="ac-switch" role="radiogroup" aria-labelledby="ac-appearance">
          {THEMES.map(({ pref, icon }) => (
            <button
              key={pref}
              type="button"
              role="radio"
              aria-checked={session.themePreference === pref}
              className="ac-switch__choice"
              onClick={() => session.actions.setTheme(pref)}
            >
              <span aria-hidden="true">{icon}</span> {p.themes[pref]}
            </button>
          ))}
        </div>
      </div>
      {session.permissionsSection}
    </div>
  );
}
