import { useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../kit";
import { Popover } from "../lists";
import { CasePickerDialog } from "./CasePickerDialog";
import { targetPlace, type Place } from "./place";
import type { ResearchSaveTarget } from "./ResearchTab";

export { CasePickerDialog, type CasePickerDialogProps } from "./CasePickerDialog";
export { targetPlace, type Place } from "./place";

export interface SaveTargetButtonProps {
  target?: ResearchSaveTarget;
  label: string;
  onSave: (place: Place) => void;
  /** Whether a place outside the target's archive may be chosen. */
  anyClient: boolean;
  disabled?: boolean;
  /** The `data-action` of the main button. */
  action: string;
}

/** Saves to the target's default case, to another case of its archive, or to any client's case. */
export function SaveTargetButton({ target, label, onSave, anyClient, disabled = false, action }: SaveTargetButtonProps) {
  const { t } = useTranslation();
  const arrow = useRef<HTMLButtonElement>(null);
  const menuId = useId();
  const [menu, setMenu] = useState(false);
  const [picking, setPicking] = useState(false);

  const picker = picking ? (
    <CasePickerDialog
      onPick={(place) => {
        setPicking(false);
        onSave(place);
      }}
      onCancel={() => setPicking(false)}
    />
  ) : null;

  if (!target) {
    return anyClient ? (
      <>
        <Button variant="secondary" disabled={disabled} data-action={action} onClick={() => setPicking(true)}>
          {label}…
        </Button>
        {picker}
      </>
    ) : (
      <Button variant="secondary" disabled data-action={action} title={t("research.openArchiveToAttach")}>
        {label}
      </Button>
    );
  }

  const main = targetPlace(target, target.defaultCaseId, t);
  const choose = (place: Place) => {
    setMenu(false);
    onSave(place);
  };
  return (
    <span className="inline-flex">
      <Button
        variant="secondary"
        className="rounded-r-none"
        disabled={disabled}
        data-action={action}
        title={t("research.saveTo", { target: main.label })}
        onClick={() => onSave(main)}
      >
        {label}
      </Button>
      <Button
        ref={arrow}
        variant="secondary"
        className="rounded-l-none border-l-0 px-2"
        disabled={disabled}
        aria-label={t("research.chooseCase")}
        aria-haspopup="menu"
        aria-expanded={menu}
        aria-controls={menu ? menuId : undefined}
        data-action={`${action}-choose`}
        onClick={() => setMenu((was) => !was)}
      >
        {"▾"}
      </Button>
      <Popover
        anchor={arrow}
        open={menu}
        onClose={() => setMenu(false)}
        menu={{ id: menuId, label: `${label}: ${t("research.saveIn")}` }}
      >
        <p className="px-2 pb-1 text-xs font-semibold text-slate-600" aria-hidden="true">
          {t("research.saveIn")}
        </p>
        {[null, ...target.cases.map((c) => c.id)].map((caseId) => {
          const place = targetPlace(target, caseId, t);
          return (
            <button
              key={caseId ?? "general"}
              type="button"
              role="menuitem"
              tabIndex={-1}
              className="block w-full cursor-pointer rounded px-2 py-1 text-left text-sm hover:bg-brand-50 focus:bg-brand-50"
              data-save-place={caseId ?? "general"}
              onClick={() => choose(place)}
            >
              {place.label}
            </button>
          );
        })}
        {anyClient ? (
          <button
            type="button"
            role="menuitem"
            tabIndex={-1}
            className="block w-full cursor-pointer rounded px-2 py-1 text-left text-sm hover:bg-brand-50 focus:bg-brand-50"
            data-save-place="other"
            onClick={() => {
              setMenu(false);
              setPicking(true);
            }}
          >
            {t("research.otherClient")}
          </button>
        ) : null}
      </Popover>
      {picker}
    </span>
  );
}
