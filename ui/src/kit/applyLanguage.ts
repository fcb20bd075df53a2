import type { i18n as I18n } from "i18next";
import { appApi } from "../api";
import { isInShell } from "../bridge";

/**
 * Switches the interface to a language, marks the page with it and, inside the desktop shell,
 * stores it for the next start. A failed store is only logged: the next status reload brings
 * the stored language back.
 */
export async function applyLanguage(i18n: I18n, language: string): Promise<void> {
  await i18n.changeLanguage(language);
  document.documentElement.lang = language;
  if (!isInShell()) return;
  try {
    await appApi.setLocale(language);
  } catch (error) {
    console.error(error);
  }
}
