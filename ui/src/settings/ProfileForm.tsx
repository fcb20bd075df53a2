import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { appApi, type Profile, type ProfileInput } from "../api";
import { Alert, Button, TextField, type FieldErrors, type Message, failed, fieldLines, said, useSay, useFocusInvalid, clearError } from "../kit";
import { fieldErrors, profileSchema } from "../kit/schemas";
import { useUnsavedWork } from "../frame/heldWork";
import { sameTrimmed, useMergedFields } from "../frame/merged";
import { MergedNote } from "../frame/MergedNote";

export interface ProfileFormProps {
  profile: Profile;
  /** Called with the profile as the backend stored it (texts trimmed). */
  onSaved: (profile: Profile) => void;
}

const fields: [keyof ProfileInput, string, string?][] = [
  ["full_name", "fields.fullName"],
  ["email", "fields.email", "email"],
  ["firm_name", "fields.firmName"],
  ["bar_number", "fields.barNumber"],
];

function inputOf(profile: Profile): ProfileInput {
  return { full_name: profile.full_name, email: profile.email, firm_name: profile.firm_name, bar_number: profile.bar_number };
}

/**
 * The lawyer's profile. The fields keep the texts as typed; the frame gets the stored ones. The
 * profile the frame reads again after a merge fills the fields not typed into, and is told
 * beside a typed field it changed too.
 */
export function ProfileForm({ profile, onSaved }: ProfileFormProps) {
  const { t } = useTranslation();
  const say = useSay();
  const { values, notes, typed, edit, saved } = useMergedFields(inputOf(profile), sameTrimmed);
  const [errors, setErrors] = useState<FieldErrors>({});
  const [message, setMessage] = useState<Message | null>(null);
  const focusInvalid = useFocusInvalid();
  // Typed and not saved: every way out of the screen asks first; a window whose folder was
  // opened elsewhere shows the fields typed.
  useUnsavedWork(typed, {
    typed: () => [
      {
        place: said("takenFolder.profile"),
        text: fieldLines(fields.filter(([name]) => !sameTrimmed(values[name], profile[name])).map(([name, label]) => [t(label), values[name]])),
      },
    ],
  });

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const found = fieldErrors(profileSchema, values);
    setErrors(found ?? {});
    if (found) {
      focusInvalid(event.currentTarget);
      return;
    }
    try {
      const stored = await appApi.updateProfile(values);
      saved(inputOf(stored), values);
      onSaved(stored);
      setMessage({ kind: "success", text: said("common.saved") });
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  return (
    <form noValidate onSubmit={(event) => void submit(event)} data-settings-form="profile">
      <div className="grid gap-4 md:grid-cols-2">
        {fields.map(([name, label, type]) => (
          <div key={name}>
            <TextField
              id={`profile-${name}`}
              name={name}
              type={type}
              label={t(label)}
              value={values[name]}
              error={errors[name]}
              onChange={(event) => {
                edit({ [name]: event.target.value });
                setErrors(clearError(name));
                setMessage(null);
              }}
            />
            <MergedNote note={notes[name]} field={name} />
          </div>
        ))}
      </div>
      <div className="mt-4 flex flex-wrap items-center gap-3">
        <Button type="submit">{t("common.save")}</Button>
        {message ? <Alert kind={message.kind}>{say(message.text)}</Alert> : null}
      </div>
    </form>
  );
}
