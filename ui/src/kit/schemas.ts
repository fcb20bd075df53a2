// Form rules. Every message is a key of the `validation` namespace; lengths are counted in
// code points, so a character outside the Basic Multilingual Plane counts once. Only the forms
// of setup, recovery and the settings use them, so they (and zod) load with those screens, not
// with the main script; what other forms share is in ./formErrors.

import { z } from "zod";
import { isEmail, PASSWORD_MIN, type FieldErrors } from "./formErrors";

export { clearError, isEmail, PASSWORD_MIN, type FieldErrors } from "./formErrors";

// The page runs under a content security policy without 'unsafe-eval': keep zod from probing
// for (and reporting) code generation.
z.config({ jitless: true });

const codePoints = (text: string) => [...text].length;

function checkRequired(text: string, ctx: z.RefinementCtx): boolean {
  const n = codePoints(text.trim());
  if (n < 1) {
    ctx.addIssue({ code: "custom", message: "validation.required" });
    return false;
  }
  if (n > 200) {
    ctx.addIssue({ code: "custom", message: "validation.tooLong" });
    return false;
  }
  return true;
}

const text = () => z.string({ error: "validation.required" });

/** A text of 1 to 200 characters once white space is trimmed from both ends. */
export const requiredText = text().superRefine((value, ctx) => {
  checkRequired(value, ctx);
});

const emailText = text().superRefine((value, ctx) => {
  if (checkRequired(value, ctx) && !isEmail(value.trim())) {
    ctx.addIssue({ code: "custom", message: "validation.email" });
  }
});

/** The lawyer's profile form. */
export const profileSchema = z.object({
  full_name: requiredText,
  email: emailText,
  firm_name: requiredText,
  bar_number: requiredText,
});

/** A new password and its confirmation; the match is checked even when the password is short. */
export const passwordSchema = z
  .object({
    password: text().superRefine((value, ctx) => {
      // Nothing typed is told apart from too little: the lawyer learns a password is missing.
      if (value === "") ctx.addIssue({ code: "custom", message: "validation.passwordMissing" });
      else if (codePoints(value) < PASSWORD_MIN) ctx.addIssue({ code: "custom", message: "validation.passwordMin" });
    }),
    confirm: z.string({ error: "validation.required" }),
  })
  .superRefine((value, ctx) => {
    if (value.password !== value.confirm) {
      ctx.addIssue({ code: "custom", message: "validation.passwordMismatch", path: ["confirm"] });
    }
  }, { when: (payload) => typeof (payload.value as { password?: unknown })?.password === "string" && typeof (payload.value as { confirm?: unknown })?.confirm === "string" });

/**
 * Checks the values against the rule; answers undefined when they pass, else one message key
 * per top-level field (the first one filed for it), "_" for a problem without a field.
 */
export function fieldErrors(schema: z.ZodType, values: unknown): FieldErrors | undefined {
  const result = schema.safeParse(values);
  if (result.success) return undefined;
  const errors: FieldErrors = {};
  for (const issue of result.error.issues) {
    const field = issue.path.length > 0 ? String(issue.path[0]) : "_";
    if (!(field in errors)) errors[field] = issue.message;
  }
  return errors;
}
