// The dialog that creates an archive: the kind first, then the name, reference and (folded
// away at first) the details of that kind.

import { useTranslation } from "react-i18next";
import { Modal } from "../frame/Modal";
import { Alert, Button, TextField, useSay } from "../kit";
import { ArchiveKindChoice, kindIcons } from "./ArchiveKindChoice";
import { DetailsFields } from "./DetailsFields";
import type { Archive, ArchiveKind } from "./types";
import { useNewArchiveDialog } from "./useNewArchiveDialog";

export interface NewArchiveDialogProps {
  onCancel: () => void;
  onCreated: (created: Archive) => void;
}

/** Creates an archive of a person or an entity; the shell then opens it. */
export function NewArchiveDialog({ onCancel, onCreated }: NewArchiveDialogProps) {
  const { t } = useTranslation();
  const say = useSay();
  const form = useNewArchiveDialog(onCancel, onCreated);
  const { kind, showDetails, error } = form;

  return (
    <Modal onClose={form.requestClose} wide={kind !== null && showDetails}>
      <div data-new-archive="">
        <h2 className="text-xl font-semibold text-brand-900">{t("newArchive.title")}</h2>
        {kind === null ? (
          <ArchiveKindChoice onChoose={form.setKind} onCancel={form.requestClose} />
        ) : (
          <form noValidate className="mt-4 space-y-4" onSubmit={(event) => void form.submit(event)}>
            <div className="flex items-center gap-3">
              <KindBadge kind={kind} />
              <button
                type="button"
                className="cursor-pointer text-sm text-brand-700 hover:underline"
                data-action="kind-back"
                onClick={form.chooseKindAgain}
              >
                {t("common.back")}
              </button>
            </div>
            <TextField
              name="display_name"
              label={kind === "person" ? t("newArchive.namePerson") : t("newArchive.nameEntity")}
              autoFocus
              value={form.name}
              error={form.nameError}
              onChange={(event) => form.editName(event.target.value)}
            />
            <TextField
              name="reference"
              label={t("newArchive.reference")}
              value={form.reference}
              onChange={(event) => form.setReference(event.target.value)}
            />
            <p className="text-sm text-slate-500">{t("newArchive.minimalHint")}</p>
            <button
              type="button"
              className="cursor-pointer text-sm font-medium text-brand-700 hover:underline"
              aria-expanded={showDetails}
              data-action="toggle-details"
              onClick={() => form.setShowDetails((shown) => !shown)}
            >
              {showDetails ? `▴ ${t("newArchive.lessDetails")}` : `▾ ${t("newArchive.moreDetails")}`}
            </button>
            {showDetails ? (
              <DetailsFields kind={kind} value={form.details} errors={form.detailErrors} onChange={form.editDetails} />
            ) : null}
            {error !== null ? <Alert kind="error">{say(error)}</Alert> : null}
            <div className="flex justify-end gap-2">
              <Button variant="ghost" onClick={form.requestClose}>
                {t("common.cancel")}
              </Button>
              <Button type="submit" disabled={form.busy} data-action="create-archive">
                {t("newArchive.create")}
              </Button>
            </div>
          </form>
        )}
      </div>
      {form.prompt}
    </Modal>
  );
}

/** The kind chosen, with its icon. */
function KindBadge({ kind }: { kind: ArchiveKind }) {
  const { t } = useTranslation();
  const Icon = kindIcons[kind];
  return (
    <span className="inline-flex items-center gap-1.5 rounded-full bg-brand-50 px-3 py-1 text-sm text-brand-800" data-kind={kind}>
      <Icon className="size-4" aria-hidden="true" />
      {t(`kind.${kind}`)}
    </span>
  );
}
