import { useId, type ComponentPropsWithRef, type InputHTMLAttributes } from "react";
import { useTranslation } from "react-i18next";
import { PASSWORD_MIN } from "./formErrors";

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label: string;
  /** A message key of the `validation` namespace, or nothing. */
  error?: string;
  /** Announce the message as soon as it shows (a mismatch found while typing, say). */
  errorAlert?: boolean;
}

/** A labelled input with its validation message below, which describes the input. */
export function TextField({ label, error, errorAlert = false, id, name, className = "", ...rest }: TextFieldProps) {
  const { t } = useTranslation();
  // An empty date field would show a date in grey, which reads as a date filled in: its text
  // stays hidden until the field is used.
  const emptyDate = rest.type === "date" && rest.value === "";
  const ownId = useId();
  const inputId = id ?? name ?? ownId;
  const errorId = `${inputId}-error`;
  return (
    <div className="block">
      <label className="block" htmlFor={inputId}>
        <span className="mb-1 block text-sm font-medium text-slate-700">{label}</span>
        <input
          id={inputId}
          name={name}
          aria-invalid={error ? true : false}
          aria-describedby={error ? errorId : undefined}
          data-empty={emptyDate ? "" : undefined}
          className={[
            "w-full rounded-lg border bg-white px-3 py-2.5 text-base outline-none focus:border-brand-500 focus:ring-2 focus:ring-brand-500",
            error ? "border-red-500" : "border-slate-300",
            emptyDate ? "text-transparent focus:text-slate-900" : "",
            className,
          ]
            .filter(Boolean)
            .join(" ")}
          {...rest}
        />
      </label>
      {error ? (
        <span id={errorId} role={errorAlert ? "alert" : undefined} className="mt-1 block text-sm text-red-600">
          {t(error, { min: PASSWORD_MIN })}
        </span>
      ) : null}
    </div>
  );
}

export interface TextAreaProps extends ComponentPropsWithRef<"textarea"> {
  label?: string;
}

/** A text area, labelled when a label is given. */
export function TextArea({ label, className = "", ...rest }: TextAreaProps) {
  const area = (
    <textarea
      className={[
        "w-full rounded-lg border border-slate-300 bg-white px-3 py-2.5 text-base outline-none focus:border-brand-500 focus:ring-2 focus:ring-brand-500",
        className,
      ]
        .filter(Boolean)
        .join(" ")}
      {...rest}
    />
  );
  if (!label) return area;
  return (
    <label className="block">
      <span className="mb-1 block text-sm font-medium text-slate-700">{label}</span>
      {area}
    </label>
  );
}
