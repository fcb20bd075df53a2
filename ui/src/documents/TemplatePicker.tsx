import { useState } from "react";
import { useTranslation } from "react-i18next";
import { documentsApi, type Template } from "../api";
import { Modal } from "../frame/Modal";
import { Button, useLoad } from "../kit";
import { Checkbox } from "../lists";
import { builtinBody, builtinTemplates, templateCategories } from "./builtinTemplates";
import { useCategoryLabel } from "./CategorySelect";
import { emptyDocument, readableBody } from "./editor";
import { fillLanguage, type JsonNode, type Lang } from "./fields";

/**
 * What the picker hands back: the template reference, the name, the body to fill and the
 * template's language (null for a blank document, which fills in the interface's).
 */
export interface TemplatePick {
  ref: string | null;
  name: string;
  body: JsonNode;
  locale: Lang | null;
}

export interface TemplatePickerProps {
  onPick: (pick: TemplatePick) => void;
  onCancel: () => void;
}

interface Card {
  key: string;
  name: string;
  description: string | null;
  badge: string | null;
  /** Null when the editor cannot read the template: the card says so and picks nothing. */
  pick: (() => TemplatePick) | null;
}

/** The cards a new document starts from: blank, the lawyer's templates, the built-ins. */
export function TemplatePicker({ onPick, onCancel }: TemplatePickerProps) {
  const { t, i18n } = useTranslation();
  const categoryLabel = useCategoryLabel();
  const lang = fillLanguage(i18n.language);
  const [own, setOwn] = useState<Template[]>([]);
  const [otherLanguage, setOtherLanguage] = useState(false);

  useLoad(
    () => documentsApi.listTemplates(),
    (answer) => {
      setOwn(answer);
    },
    (error) => console.error("list templates failed", error),
    [],
  );

  const offered = (locale: string) => otherLanguage || locale === lang;
  const localeSuffix = (locale: string) => (otherLanguage ? ` · ${locale.toUpperCase()}` : "");

  const cards: Card[] = [
    {
      key: "blank",
      name: t("documents.blank"),
      description: t("documents.blankHint"),
      badge: null,
      pick: () => ({ ref: null, name: t("documents.untitled"), body: emptyDocument(), locale: null }),
    },
    ...own
      .filter((template) => offered(template.locale))
      .map((template) => {
        const body = readableBody(template.body_json);
        return {
          key: `own-${template.id}`,
          name: template.name,
          description: template.description,
          badge: `★ ${t("templates.mine")} · ${categoryLabel(template.category)}${localeSuffix(template.locale)}`,
          pick:
            body === null
              ? null
              : () => ({ ref: template.id, name: template.name, body, locale: fillLanguage(template.locale) }),
        };
      }),
    ...templateCategories.flatMap((category) =>
      builtinTemplates
        .filter((template) => template.category === category && offered(template.locale))
        .map((template) => ({
          key: `builtin-${template.id}`,
          name: template.name,
          description: template.description,
          badge: `${categoryLabel(category)}${localeSuffix(template.locale)}`,
          pick: () => ({
            ref: `builtin:${template.id}`,
            name: template.name,
            body: builtinBody(template),
            locale: template.locale,
          }),
        })),
    ),
  ];

  return (
    <Modal wide="xl" onClose={onCancel}>
      <div className="space-y-4" data-dialog="template-picker">
        <h2 className="text-xl font-semibold text-brand-900">{t("documents.new")}</h2>
        <p className="text-sm text-slate-600">{t("documents.templatesDisclaimer")}</p>
        <Checkbox checked={otherLanguage} onChange={setOtherLanguage} testId="other-language">
          {t("documents.showOtherLanguage")}
        </Checkbox>
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3">
          {cards.map((card) => (
            <button
              key={card.key}
              type="button"
              disabled={card.pick === null}
              onClick={() => card.pick && onPick(card.pick())}
              className="flex cursor-pointer flex-col items-start rounded-xl border border-slate-200 p-4 text-left hover:border-brand-500 hover:bg-brand-50 disabled:cursor-not-allowed disabled:opacity-70 disabled:hover:border-slate-200 disabled:hover:bg-transparent"
              data-template-card={card.key}
            >
              <span className="block font-bold text-brand-900">{card.name}</span>
              {card.description ? <span className="mt-1 block text-sm text-slate-600">{card.description}</span> : null}
              {card.pick === null ? (
                <span className="mt-1 block text-sm text-amber-800" data-template-unreadable="">
                  {t("documents.templateUnreadable")}
                </span>
              ) : null}
              {card.badge ? (
                <span className="mt-2 inline-block rounded bg-slate-100 px-2 py-0.5 text-xs text-slate-600">{card.badge}</span>
              ) : null}
            </button>
          ))}
        </div>
        <div className="flex justify-end">
          <Button variant="ghost" onClick={onCancel}>
            {t("common.cancel")}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
