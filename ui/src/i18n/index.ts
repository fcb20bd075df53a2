// The message tables and the current language. Both tables are bundled, so every lookup is
// synchronous from the first render; Spanish is the start language and the fallback.

import i18next, { type i18n as I18n } from "i18next";
import { setI18n } from "react-i18next";
import en from "./en.json";
import es from "./es.json";

/** The languages of the interface, in the order the language switch shows them. */
export const languages = ["es", "en"] as const;
export type Language = (typeof languages)[number];

export const messages = { es, en } as const;

// The tables carry exactly two plural forms per counted text: `_one` for a count of exactly 1
// and `_other` for every other count. CLDR rules would ask Spanish for `_many` at 1,000,000
// and show the raw key, so the rule is fixed to the forms the tables hold.
const twoFormRule = {
  select: (count: number) => (count === 1 ? "one" : "other"),
  resolvedOptions: () => ({ pluralCategories: ["one", "other"] }),
};

function keepTableForms(instance: I18n): void {
  const resolver = instance.services.pluralResolver as unknown as {
    getRule: (code: string, options?: { ordinal?: boolean }) => unknown;
  };
  resolver.getRule = () => twoFormRule;
}

/** A fresh message instance in Spanish (the interface uses the one below; tests make their own). */
export function createI18n(): I18n {
  const instance = i18next.createInstance();
  instance.init({
    resources: { es: { translation: es }, en: { translation: en } },
    lng: "es",
    fallbackLng: "es",
    interpolation: { escapeValue: false },
    initAsync: false,
  });
  keepTableForms(instance);
  return instance;
}

/** The interface's one message instance, ready before the first render. */
const i18n = createI18n();
setI18n(i18n);
export default i18n;

export { isEnglish } from "./lang";
