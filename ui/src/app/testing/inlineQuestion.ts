// The check shared by the tests of every delete asked in place of a row's buttons.
import { fireEvent } from "@testing-library/react";
import { expect, vi } from "vitest";
import i18n from "../../i18n";

/**
 * `ask()` (the delete button, found again after each render) asks the question whose yes is
 * `yes()`; the question takes focus to its no (named in the current language), and Escape on either answer gives it up without
 * reaching anything around it, focus going back to the delete button. Answers nothing: the caller
 * checks that no delete was sent.
 */
export function expectEscapeAnswersNo(ask: () => HTMLElement | null, yes: () => HTMLElement | null) {
  const around = vi.fn();
  window.addEventListener("keydown", around);
  try {
    for (const answer of ["no", "yes"]) {
      ask()!.focus();
      fireEvent.click(ask()!);
      expect(yes()).not.toBeNull();
      expect(document.activeElement).toHaveAccessibleName(i18n.t("notes.no"));
      if (answer === "yes") yes()!.focus();
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      expect(yes()).toBeNull();
      expect(ask()).toHaveFocus();
    }
    expect(around).not.toHaveBeenCalled();
  } finally {
    window.removeEventListener("keydown", around);
  }
}
