import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi } from "../api";
import { Modal } from "../frame/Modal";
import { Alert, Button, ScrollRegion, TextField, failed, useSay, type Said } from "../kit";

export interface BulkDeleteDialogProps {
  /** The names of every archive to delete. */
  names: readonly string[];
  ids: readonly string[];
  onCancel: () => void;
  /** Called with the number of archives deleted. */
  onDeleted: (count: number) => void;
}

/** Confirms the deletion of the selected archives with the lawyer's password. */
export function BulkDeleteDialog({ names, ids, onCancel, onDeleted }: BulkDeleteDialogProps) {
  const { t } = useTranslation();
  const say = useSay();
  const [password, setPassword] = useState("");
  const [error, setError] = useState<Said | null>(null);
  const [busy, setBusy] = useState(false);
  const count = ids.length;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || password === "") return;
    setBusy(true);
    setError(null);
    try {
      const answer = await archivesApi.deleteArchives([...ids], password);
      onDeleted(typeof answer === "number" ? answer : count);
    } catch (failure) {
      setError(failed(failure));
      setBusy(false);
    }
  };

  return (
    <Modal onClose={onCancel}>
      <form className="space-y-4" data-delete-dialog="" onSubmit={(event) => void submit(event)}>
        <h2 className="text-xl font-semibold text-red-700">{t("bulk.confirmTitle", { count })}</h2>
        <ScrollRegion label={t("bulk.names")} className="max-h-40 overflow-y-auto">
          <ul className="list-disc space-y-0.5 pl-6 text-slate-800" data-delete-names="">
            {names.map((name, index) => (
              <li key={`${index}-${name}`}>{name}</li>
            ))}
          </ul>
        </ScrollRegion>
        <p className="text-sm text-slate-600">{t("bulk.confirmBody")}</p>
        <TextField
          name="delete-password"
          type="password"
          autoComplete="current-password"
          autoFocus
          label={t("bulk.password")}
          value={password}
          onChange={(event) => setPassword(event.target.value)}
        />
        {error !== null ? <Alert kind="error">{say(error)}</Alert> : null}
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={onCancel}>
            {t("common.cancel")}
          </Button>
          <Button
            type="submit"
            className="!bg-red-700 hover:!bg-red-600 disabled:!bg-slate-300"
            disabled={password === "" || busy}
            data-action="confirm-delete"
          >
            {t("bulk.confirm", { count })}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
