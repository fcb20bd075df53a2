import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { casesApi, type CaseStatus } from "../api";
import { useDiscardGuard } from "../frame/discardGuard";
import { Modal } from "../frame/Modal";
import { Alert, Button, TextArea, TextField, failed, fieldLines, said, useSay, type Said } from "../kit";
import { caseLabel } from "./caseLabels";
import { CaseStatusButtons } from "./CaseStatusButtons";
import type { Case } from "./types";

export interface CaseDialogProps {
  archiveId: string;
  /** The case to edit; without it the dialog creates one. */
  existing?: Case | null;
  onSaved: (saved: Case) => void;
  onCancel: () => void;
}

/** The form that creates or edits a case. */
export function CaseDialog({ archiveId, existing, onSaved, onCancel }: CaseDialogProps) {
  const { t } = useTranslation();
  const say = useSay();
  const [title, setTitle] = useState(existing?.title ?? "");
  const [reference, setReference] = useState(existing?.reference ?? "");
  const [description, setDescription] = useState(existing?.description ?? "");
  const [status, setStatus] = useState<CaseStatus>(existing?.status ?? "open");
  const [titleError, setTitleError] = useState<string | undefined>(undefined);
  const [error, setError] = useState<Said | null>(null);
  const [busy, setBusy] = useState(false);
  const changed =
    title !== (existing?.title ?? "") ||
    reference !== (existing?.reference ?? "") ||
    description !== (existing?.description ?? "") ||
    status !== (existing?.status ?? "open");
  const { requestClose, prompt } = useDiscardGuard(changed, onCancel, undefined, {
    typed: () => [
      {
        place: existing ? said("takenFolder.caseEdit", { case: caseLabel(existing) }) : said("takenFolder.caseNew"),
        text: fieldLines([
          [t("cases.title"), title],
          [t("cases.reference"), reference],
          [t("cases.description"), description],
        ]),
      },
    ],
  });

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    if (title.trim() === "") {
      setTitleError("validation.required");
      return;
    }
    const input = { title, reference, description, status };
    setBusy(true);
    setError(null);
    try {
      const saved = existing ? await casesApi.update(existing.id, input) : await casesApi.create(archiveId, input);
      onSaved(saved);
    } catch (failure) {
      setError(failed(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal onClose={requestClose}>
      <form noValidate onSubmit={(event) => void submit(event)} className="space-y-4" data-case-dialog="">
        <h2 className="text-xl font-semibold text-brand-900">{existing ? t("cases.edit") : t("cases.new")}</h2>
        <TextField
          name="case-title"
          label={t("cases.title")}
          placeholder={t("cases.titlePlaceholder")}
          autoFocus
          value={title}
          error={titleError}
          onChange={(event) => {
            setTitle(event.target.value);
            setTitleError(undefined);
          }}
        />
        <TextField
          name="case-reference"
          label={t("cases.reference")}
          value={reference}
          onChange={(event) => setReference(event.target.value)}
        />
        <TextArea
          name="case-description"
          label={t("cases.description")}
          rows={3}
          value={description}
          onChange={(event) => setDescription(event.target.value)}
        />
        <div>
          <span className="mb-1 block text-sm font-medium text-slate-700">{t("cases.statusLabel")}</span>
          <div className="flex flex-wrap gap-2">
            <CaseStatusButtons current={status} onChoose={setStatus} padding="px-3 py-1.5" />
          </div>
        </div>
        {error !== null ? <Alert kind="error">{say(error)}</Alert> : null}
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={requestClose}>
            {t("common.cancel")}
          </Button>
          <Button type="submit" disabled={busy} data-action="save-case">
            {existing ? t("common.save") : t("cases.create")}
          </Button>
        </div>
      </form>
      {prompt}
    </Modal>
  );
}
