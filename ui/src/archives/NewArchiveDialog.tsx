import { BuildingComplex, User, type LucideIcon } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi } from "../api";
import { useDiscardGuard } from "../frame/discardGuard";
import { Modal } from "../frame/Modal";
import { Alert, Button, TextField, clearError, failed, useSay, type FieldErrors, type Said, useFocusInvalid } from "../kit";
import { archiveInput } from "./archiveInput";
import { DetailsFields, detailsErrors } from "./DetailsFields";
import type { Archive, ArchiveKind, DetailsValue } from "./types";

export interface NewArchiveDialogProps {
  onCancel: () => void;
  onCreated: (created: Archive) => void;
}

const kindIcons: Record<ArchiveKind, LucideIcon> = { person: User, entity: BuildingComplex };

/** Creates an archive of a person or an entity; the shell then opens it. */
export function NewArchiveDialog({ onCancel, onCreated }: NewArchiveDialogProps) {
  const { t } = useTranslation();
  const say = useSay();
  const [kind, setKind] = useState<ArchiveKind | null>(null);
  const [name, setName] = useState("");
  const [reference, setReference] = useState("");
  const [showDetails, setShowDetails] = useState(false);
  const [details, setDetails] = useState<DetailsValue>({});
  const [nameError, setNameError] = useState<string | undefined>(undefined);
  const [detailErrors, setDetailErrors] = useState<FieldErrors>({});
  const [error, setError] = useState<Said | null>(null);
  const [busy, setBusy] = useState(false);
  const focusInvalid = useFocusInvalid();
  // What was typed: a chosen kind alone is not worth a question.
  const typed =
    name.trim() !== "" ||
    reference.trim() !== "" ||
    Object.values(details).some((value) => value !== null && value.trim() !== "");
  const { requestClose, prompt } = useDiscardGuard(typed, onCancel);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (kind === null || busy) return;
    const blank = name.trim() === "";
    const refused = detailsErrors(details);
    if (blank || refused !== undefined) {
      setNameError(blank ? "validation.required" : undefined);
      setDetailErrors(refused ?? {});
      // A refused detail is shown even when the details were folded away.
      if (refused !== undefined) setShowDetails(true);
      focusInvalid(event.currentTarget);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const created = await archivesApi.createArchive(archiveInput(kind, name, reference, details));
      // The dialog stays busy until the shell closes it.
      onCreated(created);
    } catch (failure) {
      setError(failed(failure));
      setBusy(false);
    }
  };

  return (
    <Modal onClose={requestClose} wide={kind !== null && showDetails}>
      <div data-new-archive="">
        <h2 className="text-xl font-semibold text-brand-900">{t("newArchive.title")}</h2>
        {kind === null ? (
          <div className="mt-4 space-y-4">
            <p className="text-slate-700">{t("newArchive.whatKind")}</p>
            <div className="grid grid-cols-2 gap-3">
              {(["person", "entity"] as const).map((value) => {
                const Icon = kindIcons[value];
                return (
                  <button
                    key={value}
                    type="button"
                    data-kind-choice={value}
                    onClick={() => setKind(value)}
                    className="flex cursor-pointer flex-col items-center gap-2 rounded-xl border border-slate-300 p-5 text-center hover:border-brand-500 hover:bg-brand-50"
                  >
                    <Icon className="size-8 text-brand-700" aria-hidden="true" />
                    <span className="font-semibold text-brand-900">{t(`newArchive.${value}`)}</span>
                    <span className="text-sm text-slate-500">{t(`newArchive.${value}Hint`)}</span>
                  </button>
                );
              })}
            </div>
            <div className="flex justify-end">
              <Button variant="ghost" onClick={requestClose}>
                {t("common.cancel")}
              </Button>
            </div>
          </div>
        ) : (
          <form noValidate className="mt-4 space-y-4" onSubmit={(event) => void submit(event)}>
            <div className="flex items-center gap-3">
              <span className="inline-flex items-center gap-1.5 rounded-full bg-brand-50 px-3 py-1 text-sm text-brand-800" data-kind={kind}>
                {(() => {
                  const Icon = kindIcons[kind];
                  return <Icon className="size-4" aria-hidden="true" />;
                })()}
                {t(`kind.${kind}`)}
              </span>
              <button
                type="button"
                className="cursor-pointer text-sm text-brand-700 hover:underline"
                data-action="kind-back"
                onClick={() => {
                  setKind(null);
                  setDetails({});
                  setDetailErrors({});
                }}
              >
                {t("common.back")}
              </button>
            </div>
            <TextField
              name="display_name"
              label={kind === "person" ? t("newArchive.namePerson") : t("newArchive.nameEntity")}
              autoFocus
              value={name}
              error={nameError}
              onChange={(event) => {
                setName(event.target.value);
                setNameError(undefined);
              }}
            />
            <TextField
              name="reference"
              label={t("newArchive.reference")}
              value={reference}
              onChange={(event) => setReference(event.target.value)}
            />
            <p className="text-sm text-slate-500">{t("newArchive.minimalHint")}</p>
            <button
              type="button"
              className="cursor-pointer text-sm font-medium text-brand-700 hover:underline"
              aria-expanded={showDetails}
              data-action="toggle-details"
              onClick={() => setShowDetails((shown) => !shown)}
            >
              {showDetails ? `▴ ${t("newArchive.lessDetails")}` : `▾ ${t("newArchive.moreDetails")}`}
            </button>
            {showDetails ? (
              <DetailsFields
                kind={kind}
                value={details}
                errors={detailErrors}
                onChange={(value) => {
                  for (const key of Object.keys(detailErrors)) {
                    if (value[key] !== details[key]) setDetailErrors(clearError(key));
                  }
                  setDetails(value);
                }}
              />
            ) : null}
            {error !== null ? <Alert kind="error">{say(error)}</Alert> : null}
            <div className="flex justify-end gap-2">
              <Button variant="ghost" onClick={requestClose}>
                {t("common.cancel")}
              </Button>
              <Button type="submit" disabled={busy} data-action="create-archive">
                {t("newArchive.create")}
              </Button>
            </div>
          </form>
        )}
      </div>
      {prompt}
    </Modal>
  );
}
