import { useTranslation } from "react-i18next";
import { TextArea, TextField, isEmail, type FieldErrors } from "../kit";
import type { ArchiveKind, DetailsValue } from "./types";

/** The detail keys of a person, in display order. */
export const PERSON_DETAIL_KEYS = [
  "first_name",
  "last_name",
  "id_number",
  "date_of_birth",
  "phone",
  "email",
  "address",
  "occupation",
  "notes",
] as const;

/** The detail keys of an entity, in display order. */
export const ENTITY_DETAIL_KEYS = [
  "legal_name",
  "entity_type",
  "registration_number",
  "tax_id",
  "representative_name",
  "representative_title",
  "phone",
  "email",
  "address",
  "notes",
] as const;

/**
 * The details' problems, one message key per detail key; undefined when there are none. Every
 * detail is optional: only an email that is typed must be one the profile form would accept.
 */
export function detailsErrors(value: DetailsValue): FieldErrors | undefined {
  const email = (value.email ?? "").trim();
  return email !== "" && !isEmail(email) ? { email: "validation.email" } : undefined;
}

export interface DetailsFieldsProps {
  kind: ArchiveKind;
  value: DetailsValue;
  onChange: (value: DetailsValue) => void;
  /** The messages to show beside the fields, as `detailsErrors` answers them. */
  errors?: FieldErrors;
}

/** The detail inputs of a person or an entity; the form checks them with `detailsErrors`. */
export function DetailsFields({ kind, value, onChange, errors }: DetailsFieldsProps) {
  const { t } = useTranslation();
  const keys = kind === "entity" ? ENTITY_DETAIL_KEYS : PERSON_DETAIL_KEYS;
  return (
    <div className="grid gap-4 md:grid-cols-2" data-details-fields={kind}>
      {keys.map((key) => {
        const shown = value[key] ?? "";
        const change = (text: string) => onChange({ ...value, [key]: text });
        if (key === "notes" || key === "address") {
          return (
            <div key={key} className="md:col-span-2">
              <TextArea
                name={`d-${key}`}
                label={t(`details.${key}`)}
                rows={key === "notes" ? 3 : 2}
                value={shown}
                onChange={(event) => change(event.target.value)}
              />
            </div>
          );
        }
        return (
          <TextField
            key={key}
            name={`d-${key}`}
            label={t(`details.${key}`)}
            type={key === "date_of_birth" ? "date" : key === "email" ? "email" : "text"}
            value={shown}
            error={errors?.[key]}
            onChange={(event) => change(event.target.value)}
          />
        );
      })}
    </div>
  );
}
