import { useTranslation } from "react-i18next";
import { languages } from "../i18n";
import { applyLanguage } from "./applyLanguage";

/** One button per interface language; a click applies it (nothing waits for the answer). */
export function LanguageSwitch() {
  const { t, i18n } = useTranslation();
  return (
    <div
      role="group"
      aria-label={t("common.language")}
      className="inline-flex rounded-lg border border-slate-300 bg-white p-0.5"
    >
      {languages.map((language) => {
        const current = i18n.language === language;
        return (
          <button
            key={language}
            type="button"
            aria-pressed={current}
            onClick={() => void applyLanguage(i18n, language)}
            className={[
              "cursor-pointer rounded-md px-3 py-1 text-sm font-medium uppercase",
              current ? "bg-brand-700 text-white" : "text-slate-600 hover:bg-slate-100",
            ].join(" ")}
          >
            {language}
          </button>
        );
      })}
    </div>
  );
}
