import type { ComponentPropsWithRef, MouseEvent } from "react";

export type ButtonVariant = "primary" | "secondary" | "ghost";

// Each look in full, one chosen per state: a state's colours never rely on winning over
// another's by the order of the style sheet.
const variants: Record<ButtonVariant, { ready: string; busy: string; unavailable: string }> = {
  primary: {
    ready: "bg-brand-700 text-white hover:bg-brand-600 disabled:bg-slate-300",
    busy: "bg-slate-500 text-white",
    unavailable: "bg-slate-200 text-slate-600",
  },
  secondary: {
    ready: "bg-white text-brand-700 border border-slate-300 hover:bg-brand-50 disabled:text-slate-400",
    busy: "bg-white text-slate-600 border border-slate-300",
    unavailable: "bg-white text-slate-500 border border-slate-200",
  },
  ghost: {
    ready: "text-brand-700 hover:bg-brand-50 disabled:text-slate-400",
    busy: "text-slate-600",
    unavailable: "text-slate-500",
  },
};

export interface ButtonProps extends ComponentPropsWithRef<"button"> {
  variant?: ButtonVariant;
  big?: boolean;
  /**
   * Working on what the button started: it does nothing when pressed but keeps focus (a disabled
   * button would drop it to the page) and says it is unavailable.
   */
  busy?: boolean;
  /**
   * It cannot act here: it keeps focus and is still pressed (so that the caller can say why),
   * but looks unavailable and says so (aria-disabled).
   */
  unavailable?: boolean;
}

/** The interface's button: type "button" unless the caller says otherwise; className comes last. */
export function Button({
  variant = "primary",
  big = false,
  busy = false,
  unavailable = false,
  className = "",
  type = "button",
  onClick,
  ...rest
}: ButtonProps) {
  const classes = [
    "inline-flex items-center justify-center gap-2 rounded-lg font-medium transition-colors",
    "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-brand-500",
    // The busy cursor says "wait"; one that cannot act says "not here".
    busy ? "cursor-progress" : unavailable ? "cursor-not-allowed" : "cursor-pointer disabled:cursor-not-allowed",
    big ? "px-6 py-4 text-lg" : "px-4 py-2.5",
    variants[variant][busy ? "busy" : unavailable ? "unavailable" : "ready"],
    className,
  ]
    .filter(Boolean)
    .join(" ");
  if (busy) {
    // Also a form's submit: Enter in a field clicks the default button, and this click is refused.
    const refuse = (event: MouseEvent<HTMLButtonElement>) => event.preventDefault();
    return <button type={type} className={classes} {...rest} aria-disabled="true" aria-busy="true" onClick={refuse} />;
  }
  if (unavailable) return <button type={type} className={classes} onClick={onClick} {...rest} aria-disabled="true" />;
  return <button type={type} className={classes} onClick={onClick} {...rest} />;
}
