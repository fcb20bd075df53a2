import type { ComponentPropsWithRef } from "react";

export type ButtonVariant = "primary" | "secondary" | "ghost";

const variants: Record<ButtonVariant, string> = {
  primary: "bg-brand-700 text-white hover:bg-brand-600 disabled:bg-slate-300",
  secondary:
    "bg-white text-brand-700 border border-slate-300 hover:bg-brand-50 disabled:text-slate-400",
  ghost: "text-brand-700 hover:bg-brand-50 disabled:text-slate-400",
};

export interface ButtonProps extends ComponentPropsWithRef<"button"> {
  variant?: ButtonVariant;
  big?: boolean;
}

/** The interface's button: type "button" unless the caller says otherwise; className comes last. */
export function Button({ variant = "primary", big = false, className = "", type = "button", ...rest }: ButtonProps) {
  const classes = [
    "inline-flex items-center justify-center gap-2 rounded-lg font-medium transition-colors",
    "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-brand-500",
    "disabled:cursor-not-allowed cursor-pointer",
    big ? "px-6 py-4 text-lg" : "px-4 py-2.5",
    variants[variant],
    className,
  ]
    .filter(Boolean)
    .join(" ");
  return <button type={type} className={classes} {...rest} />;
}
