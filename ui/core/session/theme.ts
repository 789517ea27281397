// Theme preference ("system", "light", "dark"), the applied theme and the
// "morvex-bot:theme" window event.
import { StorageKeys, readStored, writeStored } from "../storage";
import type { AppliedTheme, ThemePreference } from "./types";

export const THEME_EVENT = "morvex-bot:theme";

export interface ThemeEventDetail {
  pref: ThemePreference;
  fromServer: boolean;
}

export function asThemePreference(v: unknown): ThemePreference {
  return v === "light" || v === "dark" || v === "system" ? v : "system";
}

export function isThemePreference(v: unknown): v is ThemePreference {
  return v === "light" || v === "dark" || v === "system";
}

export function storedThemePreference(): ThemePreference {
  return asThemePreference(readStored(StorageKeys.theme));
}

function systemPrefersDark(): boolean {
  try {
    return typeof window !== "undefined" && !!window.matchMedia?.("(prefers-color-scheme: dark)").matches;
  } catch {
    return false;
  }
}

export function appliedThemeOf(pref: ThemePreference, prefersDark = systemPrefersDark()): AppliedTheme {
  if (pref === "system") return prefersDark ? "dark" : "light";
  return pref;
}

export function applyTheme(pref: ThemePreference): AppliedTheme {
  const applied = appliedThemeOf(pref);
  if (typeof document !== "undefined") {
    document.documentElement.dataset.theme = applied;
    document.documentElement.style.colorScheme = applied;
  }
  return applied;
}

export const NEXT_THEME: Record<ThemePreference, ThemePreference> = {
  system: "light",
  light: "dark",
  dark: "system",
};

/** Stores, applies and announces a preference. */
export function setThemePreference(pref: ThemePreference, fromServer = false): AppliedTheme {
  writeStored(StorageKeys.theme, pref);
  const applied = applyTheme(pref);
  if (typeof window !== "undefined") {
    window.dispatchEvent(new CustomEvent<ThemeEventDetail>(THEME_EVENT, { detail: { pref, fromServer } }));
  }
  return applied;
}

let watching = false;

/** Applies the stored preference and, once per page, follows the system's dark mode for "system". */
export function startTheme(): AppliedTheme {
  const applied = applyTheme(storedThemePreference());
  if (!watching && typeof window !== "undefined" && window.matchMedia) {
    watching = true;
    try {
      window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
        if (storedThemePreference() === "system") applyTheme("system");
      });
    } catch {
      // no media query support: the applied theme stays as set
    }
  }
  return applied;
}
