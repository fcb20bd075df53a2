import { useTranslation } from "react-i18next";
import { categoryChoices } from "./builtinTemplates";

/** The label of a template category: its message, or the category itself when it has none. */
export function useCategoryLabel(): (category: string) => string {
  const { t, i18n } = useTranslation();
  return (category) => (i18n.exists(`categories.${category}`) ? t(`categories.${category}`) : category);
}

/** The category chooser of the template screens: the known categories, then "other". */
export function CategorySelect({ value, onChange }: { value: string; onChange: (category: string) => void }) {
  const { t } = useTranslation();
  const label = useCategoryLabel();
  return (
    <label className="block">
      <span className="mb-1 block text-sm font-medium text-slate-700">{t("templates.category")}</span>
      <select
        name="template-category"
        value={value}
        onChange={(event) => onChange(event.target.value)}
        className="w-full rounded-lg border border-slate-300 bg-white px-3 py-2.5"
      >
        {(categoryChoices.includes(value) ? categoryChoices : [...categoryChoices, value]).map((category) => (
          <option key={category} value={category}>
            {label(category)}
          </option>
        ))}
      </select>
    </label>
  );
}
