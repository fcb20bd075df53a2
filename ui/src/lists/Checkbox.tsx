import { useEffect, useRef, type ReactNode } from "react";

export interface CheckboxProps {
  checked: boolean;
  /** Some but not all of a group is chosen; a ticked box never shows mixed. */
  indeterminate?: boolean;
  onChange: (checked: boolean) => void;
  children?: ReactNode;
  /** The input's `data-check` value. */
  testId: string;
}

/** A labelled checkbox with a mixed state. */
export function Checkbox({ checked, indeterminate = false, onChange, children, testId }: CheckboxProps) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (input.current) input.current.indeterminate = indeterminate && !checked;
  }, [checked, indeterminate]);
  return (
    <label className="flex cursor-pointer items-start gap-2 rounded-md px-2 py-1 text-sm hover:bg-brand-50">
      <input
        ref={input}
        type="checkbox"
        className="mt-0.5 h-4 w-4 accent-brand-700"
        data-check={testId}
        checked={checked}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span>{children}</span>
    </label>
  );
}
