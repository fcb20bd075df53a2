// A section that a jump brought into view stays there while the page is still being laid out:
// the sections above it load their contents after the jump and would push it down, off the
// window. The page has no moment at which everything has loaded, so every change of its size
// brings the section back, until the person takes over.

/** Events by which the person takes over the page (after them the page is theirs to move). */
const takeovers = ["keydown", "pointerdown", "wheel", "touchstart"] as const;

/**
 * Scrolls `section` back to the top of the view at each change of `page`'s size, until the
 * person presses a key or the pointer, scrolls, or focus leaves `holder`. Answers the stop.
 */
export function keepInView(page: HTMLElement, section: HTMLElement, holder: HTMLElement): () => void {
  if (typeof ResizeObserver === "undefined") return () => undefined;
  const observer = new ResizeObserver(() => section.scrollIntoView?.({ block: "start" }));
  const stop = () => {
    observer.disconnect();
    for (const name of takeovers) window.removeEventListener(name, stop, true);
    holder.removeEventListener("blur", stop);
  };
  observer.observe(page);
  for (const name of takeovers) window.addEventListener(name, stop, true);
  holder.addEventListener("blur", stop);
  return stop;
}
