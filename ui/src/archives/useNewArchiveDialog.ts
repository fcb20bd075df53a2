// What the new-archive dialog holds: the kind chosen, the name, reference and details typed,
// the fields refused, and the creation itself.

import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi } from "../api";
import { useDiscardGuard } from "../frame/discardGuard";
import { clearError, failed, fieldLines, said, type FieldErrors, type Said, useFocusInvalid } from "../kit";
import { archiveInput } from "./archiveInput";
import { detailsErrors } from "./DetailsFields";
import type { Archive, ArchiveKind, DetailsValue } from "./types";

export function useNewArchiveDialog(onCancel: () => void, onCreated: (created: Archive) => void) {
  const { t } = useTranslation();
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
  const { requestClose, prompt } = useDiscardGuard(typed, onCancel, undefined, {
    typed: () => [
      {
        place: said("takenFolder.newClient"),
        text: fieldLines([
          [t(kind === "entity" ? "newArchive.nameEntity" : "newArchive.namePerson"), name],
          [t("newArchive.reference"), reference],
          ...Object.entries(details).map(([key, value]) => [t(`details.${key}`), value] as const),
        ]),
      },
    ],
  });

  const submit = async (event: FormEvent<HTMLFormElement>) => {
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

  /** Back to the choice of kind: the name and reference stay, the details are the kind's own. */
  const chooseKindAgain = () => {
    setKind(null);
    setDetails({});
    setDetailErrors({});
  };

  const editName = (value: string) => {
    setName(value);
    setNameError(undefined);
  };

  const editDetails = (value: DetailsValue) => {
    for (const key of Object.keys(detailErrors)) {
      if (value[key] !== details[key]) setDetailErrors(clearError(key));
    }
    setDetails(value);
  };

  return {
    kind,
    setKind,
    chooseKindAgain,
    name,
    editName,
    nameError,
    reference,
    setReference,
    showDetails,
    setShowDetails,
    details,
    editDetails,
    detailErrors,
    error,
    busy,
    submit,
    requestClose,
    prompt,
  };
}
