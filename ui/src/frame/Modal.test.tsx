import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { useDiscardGuard } from "./discardGuard";
import { Modal } from "./Modal";

const backdropOf = (dialog: HTMLElement) => dialog.parentElement as HTMLElement;

describe("Modal", () => {
  it("shows its content in a modal dialog panel", () => {
    render(<Modal>Hola</Modal>);
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(dialog).toHaveTextContent("Hola");
  });

  it.each([
    [undefined, "max-w-lg"],
    [false, "max-w-lg"],
    [true, "max-w-3xl"],
    ["xl" as const, "max-w-5xl"],
  ])("wide=%j gives %s", (wide, cls) => {
    render(<Modal wide={wide}>x</Modal>);
    expect(screen.getByRole("dialog")).toHaveClass(cls);
  });

  it("Escape asks to close, also from a text field inside", () => {
    const onClose = vi.fn();
    render(
      <Modal onClose={onClose}>
        <input aria-label="campo" />
      </Modal>,
    );
    fireEvent.keyDown(screen.getByLabelText("campo"), { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(window, { key: "Enter" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a press on the backdrop asks to close; a press inside the panel does not", () => {
    const onClose = vi.fn();
    render(<Modal onClose={onClose}>x</Modal>);
    const dialog = screen.getByRole("dialog");
    fireEvent.mouseDown(dialog);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(backdropOf(dialog));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a drag that starts in the panel and ends on the backdrop keeps it open", () => {
    const onClose = vi.fn();
    render(<Modal onClose={onClose}>x</Modal>);
    const dialog = screen.getByRole("dialog");
    fireEvent.mouseDown(dialog);
    fireEvent.mouseUp(backdropOf(dialog));
    fireEvent.click(backdropOf(dialog));
    expect(onClose).not.toHaveBeenCalled();
  });

  it("without onClose it stays open on Escape and on the backdrop", () => {
    render(<Modal>x</Modal>);
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(backdropOf(screen.getByRole("dialog")));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it("only the topmost of several open dialogs closes on Escape", () => {
    const lower = vi.fn();
    const upper = vi.fn();
    const { rerender } = render(
      <>
        <Modal onClose={lower}>lower</Modal>
        <Modal onClose={upper}>upper</Modal>
      </>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(upper).toHaveBeenCalledTimes(1);
    expect(lower).not.toHaveBeenCalled();
    rerender(<Modal onClose={lower}>lower</Modal>);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(lower).toHaveBeenCalledTimes(1);
  });

  it("a dialog opened from inside another is the topmost", () => {
    const outer = vi.fn();
    const inner = vi.fn();
    render(
      <Modal onClose={outer}>
        <Modal onClose={inner}>inner</Modal>
      </Modal>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
  });

  it("a topmost dialog without onClose shields the ones below from Escape", () => {
    const lower = vi.fn();
    render(
      <>
        <Modal onClose={lower}>lower</Modal>
        <Modal>closing sync</Modal>
      </>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(lower).not.toHaveBeenCalled();
  });

  it("a changed onClose replaces the old one", () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<Modal onClose={first}>x</Modal>);
    rerender(<Modal onClose={second}>x</Modal>);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it("holds the page behind still while any dialog is shown, and gives it back after the last", () => {
    document.documentElement.style.overflow = "auto";
    const first = render(<Modal>a</Modal>);
    expect(document.documentElement.style.overflow).toBe("hidden");
    const second = render(<Modal>b</Modal>);
    first.unmount();
    expect(document.documentElement.style.overflow).toBe("hidden");
    second.unmount();
    expect(document.documentElement.style.overflow).toBe("auto");
    document.documentElement.style.overflow = "";
  });
});

describe("a dialog with unsaved input", () => {
  function Form({ onCancel }: { onCancel: () => void }) {
    const [text, setText] = useState("");
    const { requestClose, prompt } = useDiscardGuard(text !== "", onCancel, undefined, { typed: () => [{ place: { key: "takenFolder.newNote" }, text }] });
    return (
      <Modal onClose={requestClose}>
        <input aria-label="campo" value={text} onChange={(event) => setText(event.target.value)} />
        <button onClick={requestClose}>cerrar</button>
        {prompt}
      </Modal>
    );
  }
  const backdrop = () => backdropOf(screen.getAllByRole("dialog")[0]);

  it.each([
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["the backdrop", () => fireEvent.mouseDown(backdrop())],
    ["its close button", () => fireEvent.click(screen.getByRole("button", { name: "cerrar" }))],
  ])("asks before %s discards it, and keeps it on a second Escape", (_how, close) => {
    const onCancel = vi.fn();
    render(<Form onCancel={onCancel} />);
    fireEvent.change(screen.getByLabelText("campo"), { target: { value: "Ana" } });
    close();
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getAllByRole("dialog")).toHaveLength(2);
    fireEvent.keyDown(window, { key: "Escape" });  // the question's own Escape: keep editing
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(screen.getByLabelText("campo")).toHaveValue("Ana");
    close();
    fireEvent.click(screen.getByRole("button", { name: i18n.t("common.discardConfirm") }));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("closes at once while nothing is typed", () => {
    const onCancel = vi.fn();
    render(<Form onCancel={onCancel} />);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
  });
});
