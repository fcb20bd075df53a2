import type { InputHTMLAttributes, TextareaHTMLAttributes } from "react";
import { useTranslation } from "react-i18next";
import { PASSWORD_MIN } from "./schemas";

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label: string;
  /** A message key of the `validation` namespace, or nothing. */
  error?: string;
}

/** A labelled input with its validation message below. */
export function TextField({ label, error, id, name, className = "", ...rest }: TextFieldProps) {
  const { t } = useTranslation();
  const inputId = id ?? name;
  return (
    <label className="block" htmlFor={inputId}>
      <span className="mb-1 block text-sm font-medium text-slate-700">{label}</span>
      <input
        id={inputId}
        name={name}
        aria-invalid={error ? true : false}
        className={[
          "w-full rounded-lg border bg-white px-3 py-2.5 text-base outline-none focus:border-brand-500 focus:ring-2 focus:ring-brand-100",
          error ? "border-red-500" : "border-slate-300",
          className,
        ]
          .filter(Boolean)
          .join(" ")}
        {...rest}
      />
      {error ? <span className="mt-1 block text-sm text-red-600">{t(error, { min: PASSWORD_MIN })}</span> : null}
    </label>
  );
}

export interface TextAreaProps extends TextareaHTMLAttributes<HTMLTextAreaElement> {
  label?: string;
}

/** A text area, labelled when a label is given. */
export function TextArea({ label, className = "", ...rest }: TextAreaProps) {
  const area = (
    <textarea
      className={[
        "w-full rounded-lg border border-slate-300 bg-white px-3 py-2.5 text-base outline-none focus:border-brand-500 focus:ring-2 focus:ring-brand-100",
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
