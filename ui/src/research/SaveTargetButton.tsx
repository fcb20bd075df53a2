import type { TFunction } from "i18next";
import { useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { casesApi } from "../api";
import { caseLabel, ClientSearchBox, saveTargetLabel, type Case, type ArchiveSummary } from "../archives";
import { Modal } from "../frame/Modal";
import { Button, useLoad } from "../kit";
import { Popover } from "../lists";
import type { ResearchSaveTarget } from "./ResearchTab";

/** Where one save goes. */
export interface Place {
  archiveId: string;
  caseId: string | null;
  label: string;
}

/** The place of a case of the target's archive (null: its general part). */
export function targetPlace(target: ResearchSaveTarget, caseId: string | null, t: TFunction): Place {
  return { archiveId: target.archiveId, caseId, label: saveTargetLabel(target, caseId, t) };
}

export interface CasePickerDialogProps {
  onPick: (place: Place) => void;
  onCancel: () => void;
}

/** Any client's case, found by the client's name, without opening the archive. */
export function CasePickerDialog({ onPick, onCancel }: CasePickerDialogProps) {
  const { t } = useTranslation();
  const [client, setClient] = useState<ArchiveSummary | null>(null);
  const [cases, setCases] = useState<Case[] | null>(null);

  useLoad(
    () => {
      if (!client) return null;
      setCases(null);
      return casesApi.list(client.id);
    },
    (answer) => setCases(Array.isArray(answer) ? answer : []),
    () => setCases([]),
    [client],
  );

  const pick = (caseId: string | null, label: string) =>
    client && onPick({ archiveId: client.id, caseId, label: `${client.display_name} · ${label}` });

  return (
    <Modal onClose={onCancel}>
      <div className="space-y-3" data-case-picker="">
        <h2 className="text-lg font-semibold text-brand-900">{t("research.pickTitle")}</h2>
        <p className="text-sm text-slate-600">{t("research.pickHint")}</p>
        <ClientSearchBox value={client} onChange={setClient} autoFocus />
        {client ? (
          <div className="space-y-1">
            <p className="text-sm font-medium text-slate-700">{t("research.pickCase")}</p>
            {cases === null ? (
              <p className="text-sm text-slate-500">{t("common.loading")}</p>
            ) : (
              <>
                <button
                  type="button"
                  className="block w-full cursor-pointer rounded-lg border border-slate-200 px-3 py-2 text-left hover:bg-brand-50"
                  data-pick-case="general"
                  onClick={() => pick(null, t("cases.general"))}
                >
                  <span className="block">{t("cases.general")}</span>
                  <span className="block text-xs text-slate-500">{t("research.pickGeneral")}</span>
                </button>
                {cases.map((c) => (
                  <button
                    key={c.id}
                    type="button"
                    className="block w-full cursor-pointer rounded-lg border border-slate-200 px-3 py-2 text-left hover:bg-brand-50"
                    data-pick-case={c.id}
                    onClick={() => pick(c.id, caseLabel(c))}
                  >
                    <span className="block">{caseLabel(c)}</span>
                    <span className="block text-xs text-slate-500">
                      {t(`cases.status.${c.status}`)}
                      {c.reference ? ` · ${c.reference}` : ""}
                    </span>
                  </button>
                ))}
              </>
            )}
          </div>
        ) : null}
        <div className="flex justify-end">
          <Button variant="secondary" onClick={onCancel}>
            {t("common.cancel")}
          </Button>
        </div>
      </div>
    </Modal>
  );
}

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
