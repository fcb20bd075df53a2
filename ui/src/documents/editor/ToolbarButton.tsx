// The button of the editor's toolbars: pressed or not, and never taking the focus from the text.

import type { ReactNode } from "react";

export interface ToolbarButtonProps {
  active?: boolean;
  onClick: () => void;
  title: string;
  disabled?: boolean;
  /**
   * The button shows words (H1, "2 versions"): those name it and `title` describes it. Otherwise
   * it shows an icon or a letter and `title` names it.
   */
  textual?: boolean;
  children?: ReactNode;
}

/** A toolbar button that never takes the focus from the editor. */
export function ToolbarButton({
  active = false,
  onClick,
  title,
  disabled = false,
  textual = false,
  children,
}: ToolbarButtonProps) {
  return (
    <button
      type="button"
      title={title}
      aria-label={textual ? undefined : title}
      aria-pressed={active}
      disabled={disabled}
      onMouseDown={(event) => event.preventDefault()}
      onClick={onClick}
      className={`inline-flex h-8 min-w-8 cursor-pointer items-center justify-center rounded px-1.5 text-sm ${
        active ? "bg-brand-500 text-white" : "text-slate-700 hover:bg-slate-100"
      } disabled:cursor-default disabled:opacity-40`}
    >
      {children}
    </button>
  );
}
