import { useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi } from "../api";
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
  const [name, setName] = useState(row.display_name);
  const [reference, setReference] = useState(row.reference ?? "");
  const [details, setDetails] = useState<DetailsValue>(() => {
    const source = row.kind === "entity" ? detail.entity : detail.person;
    return source ? { ...(source as unknown as DetailsValue) } : {};
  });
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
              setName(event.target.value);
              setMessage(null);
            }}
          />
          <TextField
            name="reference"
            label={t("newArchive.reference")}
            value={reference}
            onChange={(event) => {
              setReference(event.target.value);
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
            setDetails(value);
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
