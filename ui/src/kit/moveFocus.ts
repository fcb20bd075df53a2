// Focus that the interface moves in answer to a key (a dialog closed with Enter gives it back to
// its opener, a control that a key press disabled hands it on) shows its ring as focus moved by
// the key itself would. The engine draws the ring (:focus-visible) on focus moved by script only
// where the control that had focus showed one, and a key pressed on a control focused by a click
// or by script does not turn that on: it is asked for here.

// Whether the person's last input was a key press rather than the pointer.
let lastByKey = false;
const MODIFIERS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph"]);

if (typeof document !== "undefined") {
  document.addEventListener(
    "keydown",
    (event) => {
      if (!MODIFIERS.has(event.key)) lastByKey = true;
    },
    true,
  );
  document.addEventListener("pointerdown", () => (lastByKey = false), true);
}

/** Moves focus to `element`, with its ring shown when a key press led here. */
export function moveFocus(element: HTMLElement, options: FocusOptions = {}): void {
  const asked: FocusOptions & { focusVisible?: boolean } = lastByKey ? { ...options, focusVisible: true } : options;
  element.focus(asked);
}
