// The message tables and the current language. Spanish, the start language and the fallback, is
// bundled with the main script, so every lookup is synchronous from the first render. The other
// language's table is a chunk of its own, loaded the first time that language is chosen:
// changing to it resolves once its table is in, so a screen shown after the change (the shell
// waits for it before it shows the first screen) never shows a text in the wrong language.

import i18next, { type BackendModule, type i18n as I18n, type ResourceKey } from "i18next";
import { setI18n } from "react-i18next";
import es from "./es.json";

/** The languages of the interface, in the order the language switch shows them. */
export const languages = ["es", "en"] as const;
export type Language = (typeof languages)[number];

/** The tables loaded on demand, by language. */
const onDemand: Partial<Record<string, () => Promise<{ default: ResourceKey }>>> = {
  en: () => import("./en.json"),
};

const tableLoader: BackendModule = {
  type: "backend",
  init() {},
  read(language, _namespace, done) {
    const load = onDemand[language];
    // A code of no table of its own reads the fallback's texts.
    if (load === undefined) {
      done(null, {});
      return;
    }
    load().then(
      (table) => done(null, table.default),
      (error: unknown) => done(error instanceof Error ? error : new Error(String(error)), false),
    );
  },
};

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

/**
 * A fresh message instance in Spanish (the interface uses the one below; tests make their own).
 * Another language's texts are there once `changeLanguage` to it has resolved.
 */
export function createI18n(): I18n {
  const instance = i18next.createInstance();
  instance.use(tableLoader).init({
    resources: { es: { translation: es } },
    partialBundledLanguages: true,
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
