import type { ComponentPropsWithRef, MouseEvent } from "react";

export type ButtonVariant = "primary" | "secondary" | "ghost";

const variants: Record<ButtonVariant, string> = {
  primary: "bg-brand-700 text-white hover:bg-brand-600 disabled:bg-slate-300 aria-disabled:bg-slate-500",
  secondary:
    "bg-white text-brand-700 border border-slate-300 hover:bg-brand-50 disabled:text-slate-400 aria-disabled:text-slate-600",
  ghost: "text-brand-700 hover:bg-brand-50 disabled:text-slate-400 aria-disabled:text-slate-600",
};

export interface ButtonProps extends ComponentPropsWithRef<"button"> {
  variant?: ButtonVariant;
  big?: boolean;
  /**
   * Working on what the button started: it does nothing when pressed but keeps focus (a disabled
   * button would drop it to the page) and says it is unavailable.
   */
  busy?: boolean;
}

/** The interface's button: type "button" unless the caller says otherwise; className comes last. */
export function Button({
  variant = "primary",
  big = false,
  busy = false,
  className = "",
  type = "button",
  onClick,
  ...rest
}: ButtonProps) {
  const classes = [
    "inline-flex items-center justify-center gap-2 rounded-lg font-medium transition-colors",
    "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-brand-500",
    "disabled:cursor-not-allowed aria-disabled:cursor-progress cursor-pointer",
    big ? "px-6 py-4 text-lg" : "px-4 py-2.5",
    variants[variant],
    className,
  ]
    .filter(Boolean)
    .join(" ");
  if (busy) {
    // Also a form's submit: Enter in a field clicks the default button, and this click is refused.
    const refuse = (event: MouseEvent<HTMLButtonElement>) => event.preventDefault();
    return <button type={type} className={classes} {...rest} aria-disabled="true" aria-busy="true" onClick={refuse} />;
  }
  return <button type={type} className={classes} onClick={onClick} {...rest} />;
}
