// What every form shares about its errors: one message key per field, the profile's form of an
// email address and the least length of a password. Free of the rules' library, so that the
// main script's forms use them without it.

const EMAIL =
  /^[A-Za-z0-9_'+-]+(?:\.[A-Za-z0-9_'+-]+)*(?<!')@(?:[A-Za-z0-9][A-Za-z0-9-]*\.)+[A-Za-z]{2,}$/;

/** True when the (already trimmed) text is an email address the profile accepts. */
export function isEmail(text: string): boolean {
  return EMAIL.test(text);
}

export const PASSWORD_MIN = 10;

export type FieldErrors = Record<string, string>;

/** The errors without the one of `name`: a field's error goes as soon as the field changes. */
export const clearError =
  (name: string) =>
  (errors: FieldErrors): FieldErrors => {
    if (!(name in errors)) return errors;
    const rest = { ...errors };
    delete rest[name];
    return rest;
  };
