// Checks shared by the tests of every dialog that asks before it discards typed input.
import { fireEvent, screen } from "@testing-library/react";
import { expect, type Mock } from "vitest";
import i18n from "../../i18n";

/** The discard question, when it is shown. */
export const discardPrompt = () => document.querySelector("[data-discard-prompt]");

/** The three ways to close a dialog: Escape, a press on its backdrop, and its own cancel button. */
export function closeWays(cancel: () => HTMLElement): [string, () => void][] {
  return [
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["the backdrop", () => fireEvent.mouseDown(screen.getAllByRole("dialog")[0].parentElement as HTMLElement)],
    ["the cancel button", () => fireEvent.click(cancel())],
  ];
}

/**
 * `close` must ask first: keeping on editing leaves the dialog as it was; closing again and
 * confirming calls `onClose` once.
 */
export function expectAskedBeforeDiscard(close: () => void, onClose: Mock) {
  const before = onClose.mock.calls.length;
  close();
  expect(discardPrompt()).not.toBeNull();
  expect(onClose).toHaveBeenCalledTimes(before);
  fireEvent.click(screen.getByRole("button", { name: i18n.t("common.discardKeep") }));
  expect(discardPrompt()).toBeNull();
  expect(onClose).toHaveBeenCalledTimes(before);
  close();
  fireEvent.click(screen.getByRole("button", { name: i18n.t("common.discardConfirm") }));
  expect(onClose).toHaveBeenCalledTimes(before + 1);
}

/** `close` closes at once, without a question. */
export function expectClosedAtOnce(close: () => void, onClose: Mock) {
  const before = onClose.mock.calls.length;
  close();
  expect(discardPrompt()).toBeNull();
  expect(onClose).toHaveBeenCalledTimes(before + 1);
}
