import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button } from "../kit";

export interface DropdownPickerProps {
  label: string;
  /** A pill after the label, shown when non-empty. */
  badge?: string;
  /** The button's `data-picker` value. */
  testId: string;
  children?: ReactNode;
}

/** A button that opens a panel under itself; a press outside or Escape closes it. */
export function DropdownPicker({ label, badge, testId, children }: DropdownPickerProps) {
  const [open, setOpen] = useState(false);
  const wrapper = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onMouseDown = (event: MouseEvent) => {
      if (!(event.target instanceof Node && wrapper.current?.contains(event.target))) setOpen(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    window.addEventListener("mousedown", onMouseDown);
    window.addEventListener("keydown", onKeyDown);
    return () => {
      window.removeEventListener("mousedown", onMouseDown);
      window.removeEventListener("keydown", onKeyDown);
    };
  }, [open]);

  return (
    <div ref={wrapper} className="relative">
      <Button variant="secondary" data-picker={testId} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {label}
        {badge ? <span className="rounded-full bg-brand-700 px-2 py-0.5 text-xs text-white">{badge}</span> : null}
        <span className="text-xs">▾</span>
      </Button>
      {open ? (
        <div className="absolute left-0 z-40 mt-1 max-h-[28rem] w-[26rem] max-w-[90vw] overflow-y-auto rounded-xl border border-slate-200 bg-white p-3 shadow-xl">
          {children}
        </div>
      ) : null}
    </div>
  );
}
