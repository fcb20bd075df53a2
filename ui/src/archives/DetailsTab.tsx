import { useMemo, useRef, useState } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { archivesApi } from "../api";
import { useKeptState } from "../frame/keptDrafts";
import {
  Alert,
  Button,
  Card,
  TextField,
  clearError,
  failed,
  said,
  useFocusInvalid,
  useSay,
  type FieldErrors,
  type Message,
} from "../kit";
import { archiveInput } from "./archiveInput";
import { ArchivePhotoEditor } from "./ArchivePhoto";
import { DetailsFields, detailsErrors } from "./DetailsFields";
import type { Archive, DetailsValue } from "./types";

interface DetailsForm {
  name: string;
  reference: string;
  details: DetailsValue;
}

/** The fields of `typed` that differ from `stored`, one "Label: value" line each. */
function changedFields(typed: DetailsForm, stored: DetailsForm, t: TFunction): string {
  const lines: string[] = [];
  if (typed.name !== stored.name) lines.push(`${t("newArchive.name")}: ${typed.name}`);
  if (typed.reference !== stored.reference) lines.push(`${t("newArchive.reference")}: ${typed.reference}`);
  for (const [key, value] of Object.entries(typed.details)) {
    if ((value ?? "") !== (stored.details[key] ?? "")) lines.push(`${t(`details.${key}`)}: ${value ?? ""}`);
  }
  return lines.join("\n");
}

export interface DetailsTabProps {
  detail: Archive;
  onSaved: (saved: Archive) => void;
  hasPhoto: boolean;
  onPhoto: (hasPhoto: boolean) => void;
}

/** The name, reference and details of the open archive, with its picture. */
export function DetailsTab({ detail, onSaved, hasPhoto, onPhoto }: DetailsTabProps) {
  const { t } = useTranslation();
  const say = useSay();
  const row = detail.archive;
  // The form as the record holds it.
  const stored = useMemo<DetailsForm>(() => {
    const source = detail.archive.kind === "entity" ? detail.entity : detail.person;
    return {
      name: detail.archive.display_name,
      reference: detail.archive.reference ?? "",
      details: source ? { ...(source as unknown as DetailsValue) } : {},
    };
  }, [detail]);
  // What is typed stays while the client is open (another tab visited, the form comes back as
  // it was left), until it is saved.
  const [form, keepForm, forgetForm] = useKeptState<DetailsForm>(
    "details:form",
    stored,
    (typed) => JSON.stringify(typed) !== JSON.stringify(stored),
    (typed) => [{ place: said("takenFolder.details"), text: changedFields(typed, stored, t) }],
  );
  const { name, reference, details } = form;
  const latest = useRef(form);
  latest.current = form;
  const [message, setMessage] = useState<Message | null>(null);
  const [detailErrors, setDetailErrors] = useState<FieldErrors>({});
  const focusInvalid = useFocusInvalid();
  const blank = name.trim() === "";

  const save = async (from: Element) => {
    setMessage(null);
    const refused = detailsErrors(details);
    if (refused !== undefined) {
      setDetailErrors(refused);
      focusInvalid(from.closest("[data-details-tab]"));
      return;
    }
    try {
      const saved = await archivesApi.updateArchive(row.id, archiveInput(row.kind, name, reference, details));
      // What was typed while the save ran is not saved yet: it stays kept.
      if (latest.current === form) forgetForm(form);
      onSaved(saved);
      setMessage({ kind: "success", text: said("common.saved") });
    } catch (failure) {
      setMessage({ kind: "error", text: failed(failure) });
    }
  };

  return (
    <Card data-details-tab="">
      <div className="space-y-5">
        <ArchivePhotoEditor archiveId={row.id} kind={row.kind} hasPhoto={hasPhoto} onChanged={onPhoto} />
        <div className="grid gap-4 md:grid-cols-2">
          <TextField
            name="display_name"
            label={t("newArchive.name")}
            value={name}
            error={blank ? "validation.required" : undefined}
            onChange={(event) => {
              keepForm({ ...form, name: event.target.value });
              setMessage(null);
            }}
          />
          <TextField
            name="reference"
            label={t("newArchive.reference")}
            value={reference}
            onChange={(event) => {
              keepForm({ ...form, reference: event.target.value });
              setMessage(null);
            }}
          />
        </div>
        <DetailsFields
          kind={row.kind}
          value={details}
          errors={detailErrors}
          onChange={(value) => {
            for (const key of Object.keys(detailErrors)) {
              if (value[key] !== details[key]) setDetailErrors(clearError(key));
            }
            keepForm({ ...form, details: value });
            setMessage(null);
          }}
        />
        <div className="flex flex-wrap items-center gap-3">
          <Button disabled={blank} data-action="save-details" onClick={(event) => void save(event.currentTarget)}>
            {t("archive.saveDetails")}
          </Button>
          {message !== null ? (
            <div className="min-w-0 flex-1">
              <Alert kind={message.kind}>{say(message.text)}</Alert>
            </div>
          ) : null}
        </div>
      </div>
    </Card>
  );
}
