// The lines of a closed session in the amount correction dialog: each line's time and rate,
// the amount its rate gives, and the amount charged as typed; the totals below.

import { useTranslation } from "react-i18next";
import type { Figure } from "../api/types";
import { figureText, formatMinutes, parseMoney } from "../format";
import { centsText, typeNameIn } from "./billing";
import type { AmountEdit } from "./useAmountEdit";

export interface AmountTableProps {
  edit: AmountEdit;
  currency: string;
  money: (cents: Figure) => string;
}

const cell = "px-2 py-2 align-top";

export function AmountTable({ edit, currency, money }: AmountTableProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  return (
    <table className="w-full text-sm" data-amount-table>
      <thead>
        <tr className="border-b border-slate-200 text-left text-slate-600">
          <th className={cell}>{t("history.type")}</th>
          <th className={cell}>{t("sessionEdit.time")}</th>
          <th className={`${cell} text-right`}>{t("amountEdit.byRate")}</th>
          <th className={`${cell} text-right`}>
            {t("amountEdit.charged")} ({currency})
          </th>
        </tr>
      </thead>
      <tbody>
        {edit.lines.map((line, index) => {
          const name = typeNameIn(line, language);
          const text = edit.amounts[index] ?? "";
          const readable = parseMoney(text);
          return (
            <tr key={index} className="border-b border-slate-100" data-amount-line={index}>
              <td className={cell}>{name}</td>
              <td className={cell}>
                <div>{figureText(line.billed_minutes, language, formatMinutes)}</div>
                <div className="text-xs text-slate-500">
                  {line.pricing === "flat" ? t("rates.flat") : `${money(line.rate_cents)}/h`}
                </div>
              </td>
              <td className={`${cell} text-right tabular-nums`}>
                <div>{money(edit.byRate[index])}</div>
                {readable !== edit.byRate[index] ? (
                  <button
                    type="button"
                    className="cursor-pointer text-xs text-brand-700 underline disabled:cursor-not-allowed"
                    data-action="use-rate"
                    disabled={edit.saving}
                    onClick={() => edit.setAmount(index, centsText(edit.byRate[index]))}
                  >
                    {t("amountEdit.useRate")}
                  </button>
                ) : null}
              </td>
              <td className={`${cell} text-right`}>
                <input
                  className={[
                    "w-32 rounded-lg border bg-white px-2 py-1.5 text-right tabular-nums",
                    readable === undefined ? "border-red-500" : "border-slate-300",
                  ].join(" ")}
                  inputMode="decimal"
                  aria-label={`${t("amountEdit.charged")}: ${name}`}
                  aria-invalid={readable === undefined}
                  data-field="charged"
                  ref={index === 0 ? edit.firstAmount : undefined}
                  value={text}
                  onChange={(event) => edit.setAmount(index, event.target.value)}
                />
              </td>
            </tr>
          );
        })}
      </tbody>
      <tfoot>
        <tr className="font-semibold" data-amount-total>
          <td className={cell} colSpan={2}>
            {t("history.total")}
          </td>
          <td className={`${cell} text-right tabular-nums`}>{money(edit.totalByRate)}</td>
          <td className={`${cell} text-right tabular-nums`}>{money(edit.totalCharged)}</td>
        </tr>
      </tfoot>
    </table>
  );
}
