// The ticked types of work of the close dialog, each with its minutes box and price, the
// check that the minutes shared add up to the billable time, and the close of them all.

import { Minus, Plus } from "lucide-react";
import { useTranslation } from "react-i18next";
import { bilingualName, formatMinutes } from "../format";
import { Button } from "../kit";
import { digitsOnly, stepMinutesText } from "./billing";
import type { CloseSession } from "./useCloseSession";
import type { ClosePreview } from "./types";

export interface CloseSelectionProps {
  preview: ClosePreview;
  close: CloseSession;
  money: (cents: number) => string;
}

export function CloseSelection({ preview, close, money }: CloseSelectionProps) {
  const { t, i18n } = useTranslation();
  const { lines, step, busy, allValid, sharedMinutes, setText } = close;
  return (
    <div className="space-y-3 rounded-xl border border-slate-200 bg-slate-50 p-4" data-close-selection>
      <p className="text-sm text-slate-600">{t("close.splitHint", { time: formatMinutes(preview.billed_minutes) })}</p>
      {lines.map((line) => {
        const type = line.option.revision_type;
        const name = bilingualName(type, i18n.language);
        return (
          <div key={type.id} className="flex flex-wrap items-center gap-2" data-close-line={type.id}>
            <span className="min-w-40 flex-1 font-medium">{name}</span>
            <Button
              variant="secondary"
              className="px-2.5"
              aria-label={t("close.less")}
              title={t("close.less")}
              data-action="less-minutes"
              onClick={() => setText(type.id, stepMinutesText(line.text, -step))}
            >
              <Minus className="size-4" aria-hidden="true" />
            </Button>
            <input
              className="w-24 rounded-lg border border-slate-300 bg-white px-2 py-2 text-right tabular-nums"
              inputMode="numeric"
              aria-label={t("close.minutesFor", { type: name })}
              data-minutes
              value={line.text}
              onChange={(event) => setText(type.id, digitsOnly(event.target.value))}
            />
            <span className="text-sm text-slate-500">min</span>
            <Button
              variant="secondary"
              className="px-2.5"
              aria-label={t("close.more")}
              title={t("close.more")}
              data-action="more-minutes"
              onClick={() => setText(type.id, stepMinutesText(line.text, step))}
            >
              <Plus className="size-4" aria-hidden="true" />
            </Button>
            <span className="w-28 text-right tabular-nums" data-line-amount>
              {line.amount === null ? "—" : money(line.amount)}
            </span>
          </div>
        );
      })}
      {allValid && sharedMinutes !== preview.billed_minutes ? (
        <p className="text-sm text-amber-700" data-split-mismatch>
          {t("close.splitMismatch", {
            shared: formatMinutes(sharedMinutes),
            billable: formatMinutes(preview.billed_minutes),
          })}
        </p>
      ) : null}
      <div className="flex flex-wrap justify-end gap-2">
        <Button variant="ghost" data-action="clear-selection" disabled={busy} onClick={close.clearSelection}>
          {t("close.clearSelection")}
        </Button>
        <Button data-action="close-selected" disabled={!allValid || busy} onClick={close.closeSelected}>
          {close.closing === "selection"
            ? t("close.closing")
            : t("close.closeSelected", { count: lines.length, amount: money(close.selectedAmount) })}
        </Button>
      </div>
    </div>
  );
}
