// Both message tables at once, for the checks that compare them and for tests that switch
// language without waiting. The interface never imports this: it loads a language's table when
// that language is chosen (./index.ts).

import type { i18n as I18n } from "i18next";
import en from "./en.json";
import es from "./es.json";

export const messages = { es, en } as const;

/** `instance` with every table in, so that a change of language takes effect at once. */
export function withAllTables(instance: I18n): I18n {
  for (const [language, table] of Object.entries(messages)) {
    if (!instance.hasResourceBundle(language, "translation")) instance.addResourceBundle(language, "translation", table);
  }
  return instance;
}
