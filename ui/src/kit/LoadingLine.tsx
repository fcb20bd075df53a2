import { useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";

/**
 * The line that says the window is loading, shown while nothing else can be (before the first
 * status, between one stage and the next). It holds keyboard focus while the page has none: the
 * control that had it went with the screen before, and the next screen's heading takes it once
 * drawn. A screen reader says it when it takes focus. `unseen` keeps it for screen readers only,
 * for a wait too short to draw anything.
 */
export function LoadingLine({ unseen = false }: { unseen?: boolean }) {
  const { t } = useTranslation();
  const line = useRef<HTMLParagraphElement>(null);
  // Before the screen is drawn: focus never shows on the page in between.
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (active === null || active === document.body) line.current?.focus({ preventScroll: true });
  }, []);
  return (
    <p
      ref={line}
      role="status"
      tabIndex={-1}
      className={unseen ? "sr-only" : "flex min-h-full items-center justify-center text-slate-500 outline-none"}
      data-stage="loading"
    >
      {t("common.loading")}
    </p>
  );
}
