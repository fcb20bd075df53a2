// The buttons of the case statuses, the current one pressed: the chosen case's card changes its
// status with them, the case dialog picks one.

import { useTranslation } from "react-i18next";
import type { CaseStatus } from "../api";
import { caseStatuses, caseStatusStyles } from "./CaseStatusBadge";

export interface CaseStatusButtonsProps {
  current: CaseStatus;
  onChoose: (status: CaseStatus) => void;
  /** The padding of each button: the card's are smaller than the dialog's. */
  padding: string;
}

export function CaseStatusButtons({ current, onChoose, padding }: CaseStatusButtonsProps) {
  const { t } = useTranslation();
  return (
    <>
      {caseStatuses.map((value) => {
        const style = caseStatusStyles[value];
        const Icon = style.icon;
        const pressed = value === current;
        return (
          <button
            key={value}
            type="button"
            aria-pressed={pressed}
            data-status={value}
            onClick={() => onChoose(value)}
            className={`inline-flex cursor-pointer items-center gap-1.5 rounded-lg border ${padding} text-sm ${
              pressed ? `${style.classes} ring-2 ring-brand-500` : "border-slate-300 bg-white text-slate-700"
            }`}
          >
            <Icon className="size-4" aria-hidden="true" />
            {t(style.label)}
          </button>
        );
      })}
    </>
  );
}
