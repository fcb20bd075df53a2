// What the cases bar holds: the case dialog shown, the delete question and the failure of a
// change; the changes themselves (choose, delete, change of status) ask the archive view to
// read the cases again.

import { useState } from "react";
import { casesApi, type CaseFilter, type CaseStatus } from "../api";
import { failed, type Said } from "../kit";
import type { Case } from "./types";

export function useCasesBar(onFilter: (filter: CaseFilter) => void, onChanged: (caseId?: string) => void) {
  const [dialog, setDialog] = useState<"none" | "new" | "edit">("none");
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState<Said | null>(null);

  const choose = (value: string) => {
    setConfirming(false);
    setError(null);
    onFilter(value);
  };

  const remove = async (target: Case) => {
    try {
      await casesApi.remove(target.id);
      setConfirming(false);
      onFilter("all");
      onChanged();
    } catch (failure) {
      setError(failed(failure));
    }
  };

  const changeStatus = async (target: Case, status: CaseStatus) => {
    if (status === target.status) return;
    try {
      await casesApi.update(target.id, {
        title: target.title,
        reference: target.reference ?? "",
        description: target.description ?? "",
        status,
      });
      onChanged();
    } catch (failure) {
      setError(failed(failure));
    }
  };

  const saved = (caseId: string) => {
    setDialog("none");
    onChanged(caseId);
    onFilter(caseId);
  };

  return { dialog, setDialog, confirming, setConfirming, error, choose, remove, changeStatus, saved };
}
