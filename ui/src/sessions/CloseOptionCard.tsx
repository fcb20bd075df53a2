// One type of work in the close dialog: a box that ticks it into a shared close, and a card
// that closes with it at once (or, while types are ticked, ticks it too).

import { useTranslation } from "react-i18next";
import { bilingualName, formatMinutes } from "../format";
import type { SelectedLine } from "./useCloseSession";
import type { CloseOption } from "./types";

export interface CloseOptionCardProps {
  option: CloseOption;
  /** The ticked line of this type, if it is ticked. */
  line: SelectedLine | undefined;
  isSelected: boolean;
  /** This type's own close is under way. */
  closing: boolean;
  busy: boolean;
  selecting: boolean;
  money: (cents: number) => string;
  onToggle: () => void;
  onClose: () => void;
}

export function CloseOptionCard({
  option,
  line,
  isSelected,
  closing,
  busy,
  selecting,
  money,
  onToggle,
  onClose,
}: CloseOptionCardProps) {
  const { t, i18n } = useTranslation();
  const type = option.revision_type;
  const name = bilingualName(type, i18n.language);
  const minutes = isSelected && line && line.minutes !== null ? line.minutes : option.charge.billed_minutes;
  let amount: string;
  if (closing) amount = t("close.closing");
  else if (isSelected) amount = money(line?.amount ?? 0);
  else amount = money(option.charge.amount_cents);
  return (
    <div
      data-close-option={type.id}
      data-selected={isSelected}
      className={[
        "flex items-stretch gap-2 rounded-xl border p-2",
        isSelected ? "border-brand-500 bg-brand-50 ring-2 ring-brand-200" : "border-slate-200",
      ].join(" ")}
    >
      <input
        type="checkbox"
        className="mx-2 mt-4 h-4 w-4 shrink-0 accent-brand-700"
        title={t("close.addType")}
        aria-label={t("close.selectType", { type: name })}
        data-action="select-type"
        checked={isSelected}
        disabled={busy}
        onChange={onToggle}
      />
      <button
        type="button"
        className="flex flex-1 cursor-pointer items-center justify-between gap-3 rounded-lg px-2 py-2 text-left hover:bg-brand-50 disabled:cursor-not-allowed"
        data-action="close-type"
        disabled={busy}
        onClick={() => (selecting ? onToggle() : onClose())}
      >
        <span>
          <span className="block font-medium text-slate-900">{name}</span>
          <span className="block text-sm text-slate-500">
            {type.pricing === "flat" ? t("close.flat") : t("close.billed", { minutes: formatMinutes(minutes) })}
          </span>
        </span>
        <span className="font-semibold tabular-nums text-brand-900" data-option-amount>
          {amount}
        </span>
      </button>
    </div>
  );
}
