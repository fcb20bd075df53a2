import { useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi, casesApi } from "../api";
import { caseLabel, ClientSearchBox, type ArchiveSummary, type Case } from "../archives";
import { useOnMerged } from "../frame/merged";
import { Modal } from "../frame/Modal";
import { Button, useLoad } from "../kit";
import type { Place } from "./place";

export interface CasePickerDialogProps {
  onPick: (place: Place) => void;
  onCancel: () => void;
}

/** Any client's case, found by the client's name, without opening the archive. */
export function CasePickerDialog({ onPick, onCancel }: CasePickerDialogProps) {
  const { t } = useTranslation();
  const [client, setClient] = useState<ArchiveSummary | null>(null);
  const [cases, setCases] = useState<Case[] | null>(null);

  const clientId = client?.id ?? null;
  const rereadCases = useLoad(
    (_signal, again) => {
      if (clientId === null) return null;
      if (!again) setCases(null);
      return casesApi.list(clientId);
    },
    setCases,
    () => setCases([]),
    [clientId],
  );
  // What another computer changed is read again in place: the chosen client under its name of
  // now with its cases of now, or no client chosen once it was deleted there.
  useOnMerged(() => {
    if (clientId === null) return;
    void rereadCases();
    archivesApi.listArchives(null, null).then(
      (all) => {
        const now = all.find((archive) => archive.id === clientId) ?? null;
        setClient((current) => (current?.id === clientId ? now : current));
      },
      () => undefined,
    );
  });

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
