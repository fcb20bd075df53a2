// One type of work in the session correction dialog: its type, time and price, the rate it
// is priced at, and the buttons that price it anew or take it out.

import { useTranslation } from "react-i18next";
import { bilingualName, parseMoney } from "../format";
import { Button, TextField } from "../kit";
import { digitsOnly, typeNameIn } from "./billing";
import { pricingOfType, suggestionFor, type EditLine } from "./editLines";
import type { RevisionType, SessionLine } from "./types";

export interface EditLineCardProps {
  line: EditLine;
  stored: readonly SessionLine[];
  types: readonly RevisionType[];
  /** The types this line may take. */
  choices: readonly RevisionType[];
  currency: string;
  money: (cents: number) => string;
  /** Absent while the line is the session's only one. */
  onRemove?: () => void;
  onUpdate: (patch: Partial<EditLine>) => void;
  onRecalculate: () => void;
  onChooseType: (typeId: string) => void;
}

const timeBox = "w-16 rounded-lg border border-slate-300 bg-white px-2 py-2.5 text-right tabular-nums";

export function EditLineCard({
  line,
  stored,
  types,
  choices,
  currency,
  money,
  onRemove,
  onUpdate,
  onRecalculate,
  onChooseType,
}: EditLineCardProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const pricing = pricingOfType(line.typeId, stored, types);
  const suggested = suggestionFor(line, stored, types);
  const storedLine = stored.find((l) => l.revision_type_id === line.typeId);
  const known = choices.some((c) => c.id === line.typeId);
  return (
    <div className="rounded-xl border border-slate-200 p-3" data-edit-line={line.key}>
      <div className="grid gap-3 sm:grid-cols-[2fr_auto_1fr]">
        <label className="block">
          <span className="mb-1 block text-sm font-medium text-slate-700">{t("sessionEdit.type")}</span>
          <select
            className="w-full rounded-lg border border-slate-300 bg-white px-3 py-2.5"
            data-field="type"
            value={line.typeId}
            onChange={(event) => onChooseType(event.target.value)}
          >
            {!known ? (
              <option value={line.typeId}>{line.typeId === "" ? "—" : typeNameIn(storedLine ?? null, language)}</option>
            ) : null}
            {choices.map((type) => (
              <option key={type.id} value={type.id}>
                {bilingualName(type, language)}
              </option>
            ))}
          </select>
        </label>
        <div>
          <span className="mb-1 block text-sm font-medium text-slate-700">{t("sessionEdit.time")}</span>
          <div className="flex items-center gap-1.5">
            <input
              className={timeBox}
              inputMode="numeric"
              aria-label={t("sessionEdit.hours")}
              data-field="hours"
              value={line.hours}
              onChange={(event) => onUpdate({ hours: digitsOnly(event.target.value) })}
              onBlur={onRecalculate}
            />
            <span className="text-sm text-slate-500">h</span>
            <input
              className={timeBox}
              inputMode="numeric"
              aria-label={t("sessionEdit.minutes")}
              data-field="minutes"
              value={line.minutes}
              onChange={(event) => onUpdate({ minutes: digitsOnly(event.target.value) })}
              onBlur={onRecalculate}
            />
            <span className="text-sm text-slate-500">min</span>
          </div>
        </div>
        <TextField
          label={`${t("sessionEdit.amount")} (${currency})`}
          inputMode="decimal"
          className="text-right tabular-nums"
          data-field="amount"
          aria-invalid={parseMoney(line.amount) === undefined}
          value={line.amount}
          onChange={(event) => onUpdate({ amount: event.target.value })}
        />
      </div>
      <div className="mt-2 flex flex-wrap items-center gap-3 text-sm text-slate-600">
        {pricing ? (
          <span data-line-rate>
            {pricing.pricing === "flat"
              ? t("sessionEdit.rateFlat", { rate: money(pricing.rate) })
              : t("sessionEdit.rateHourly", { rate: money(pricing.rate) })}
          </span>
        ) : null}
        {suggested !== null && parseMoney(line.amount) !== suggested ? (
          <Button variant="ghost" className="px-2 py-1 text-sm" data-action="recalculate" onClick={onRecalculate}>
            {t("sessionEdit.recalculate", { amount: money(suggested) })}
          </Button>
        ) : null}
        {onRemove ? (
          <Button variant="ghost" className="ml-auto px-2 py-1 text-sm" data-action="remove-line" onClick={onRemove}>
            {t("sessionEdit.removeType")}
          </Button>
        ) : null}
      </div>
    </div>
  );
}
