import { useCallback, useLayoutEffect, useRef, type KeyboardEvent, type RefObject } from "react";

const ITEM = "button:not([disabled]), select:not([disabled]), input:not([disabled]), [data-roving-item]";

/** Keys that move along a row of items: next, previous, first and last. */
const MOVES: Record<string, "next" | "prev" | "first" | "last"> = {
  ArrowRight: "next",
  ArrowLeft: "prev",
  Home: "first",
  End: "last",
};

/** Text fields keep their arrow keys (the caret moves); their row is left with Tab. */
function isTextField(element: Element): boolean {
  return element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement;
}

/**
 * One Tab stop for a row of controls (a toolbar, a tab list): the row's current item has
 * tabindex 0 and the others -1; arrow keys, Home and End move focus along the row, and an item
 * that takes focus by any means becomes the current one. `selector` picks the items inside the
 * row. `vertical` adds ArrowDown and ArrowUp. Answers the row's key handler and focus handler.
 */
export function useRovingFocus(
  row: RefObject<HTMLElement | null>,
  { selector = ITEM, vertical = false }: { selector?: string; vertical?: boolean } = {},
) {
  const current = useRef<Element | null>(null);
  const items = useCallback(() => (row.current ? Array.from(row.current.querySelectorAll<HTMLElement>(selector)) : []), [
    row,
    selector,
  ]);

  // After every render: items come and go (a form opens in the row, a button is disabled).
  useLayoutEffect(() => {
    const all = items();
    if (all.length === 0) return;
    const chosen =
      (current.current && all.includes(current.current as HTMLElement) ? current.current : null) ??
      all.find((item) => item.getAttribute("aria-selected") === "true") ??
      all[0];
    current.current = chosen;
    for (const item of all) item.tabIndex = item === chosen ? 0 : -1;
  });

  const onFocus = useCallback(
    (event: { target: EventTarget }) => {
      const all = items();
      const target = event.target as HTMLElement;
      const item = all.find((candidate) => candidate === target || candidate.contains(target));
      if (!item) return;
      current.current = item;
      for (const other of all) other.tabIndex = other === item ? 0 : -1;
    },
    [items],
  );

  const onKeyDown = useCallback(
    (event: KeyboardEvent<HTMLElement>) => {
      let move = MOVES[event.key];
      if (vertical && event.key === "ArrowDown") move = "next";
      if (vertical && event.key === "ArrowUp") move = "prev";
      if (!move || event.altKey || event.ctrlKey || event.metaKey) return;
      const target = event.target as HTMLElement;
      if (isTextField(target)) return;
      // A closed list box keeps its own Up and Down.
      if (target instanceof HTMLSelectElement && (event.key === "ArrowDown" || event.key === "ArrowUp")) return;
      const all = items();
      if (all.length === 0) return;
      const at = all.findIndex((item) => item === target || item.contains(target));
      const next =
        move === "first"
          ? 0
          : move === "last"
            ? all.length - 1
            : move === "next"
              ? (at + 1) % all.length
              : (at - 1 + all.length) % all.length;
      event.preventDefault();
      all[next].focus();
    },
    [items, vertical],
  );

  return { onKeyDown, onFocus };
}
