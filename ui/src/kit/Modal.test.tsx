import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { Modal } from "./Modal";

const tab = (shift = false) => fireEvent.keyDown(document.activeElement ?? window, { key: "Tab", shiftKey: shift });

/** A page with an opener button that shows `dialog` while open. */
function Page({ dialog }: { dialog: (close: () => void) => React.ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <main>
        <button onClick={() => setOpen(true)}>abrir</button>
        <input aria-label="detrás" />
      </main>
      {open ? dialog(() => setOpen(false)) : null}
    </>
  );
}

describe("the shared modal", () => {
  it("is named by its heading", () => {
    render(
      <Modal>
        <h2>Nuevo cliente</h2>
        <input aria-label="nombre" />
      </Modal>,
    );
    expect(screen.getByRole("dialog", { name: "Nuevo cliente" })).toBeInTheDocument();
  });

  it.each([
    [
      "the first field, past buttons before it",
      <>
        <h2>t</h2>
        <button>ayuda</button>
        <input type="checkbox" aria-label="casilla" />
        <input aria-label="primero" />
        <input aria-label="segundo" />
      </>,
      "primero",
    ],
    ["the first control when there is no field", <><h2>t</h2><button>uno</button><button>dos</button></>, "uno"],
    ["a control marked data-autofocus", <><input aria-label="a" /><button data-autofocus="">elegido</button></>, "elegido"],
    ["a field with autoFocus", <><input aria-label="a" /><input aria-label="b" autoFocus /></>, "b"],
    ["not a disabled field", <><input aria-label="a" disabled /><input aria-label="b" /></>, "b"],
  ])("takes focus on opening: %s", (_what, content, name) => {
    render(<Modal>{content}</Modal>);
    expect(document.activeElement).toHaveAccessibleName(name);
  });

  it("focuses its panel when it holds no control", () => {
    render(<Modal><h2>Sincronizando</h2></Modal>);
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
  });

  it("keeps Tab and Shift+Tab inside, wrapping at both ends", () => {
    render(
      <>
        <button>fuera</button>
        <Modal>
          <input aria-label="uno" />
          <button>dos</button>
          <button disabled>apagado</button>
        </Modal>
      </>,
    );
    expect(document.activeElement).toHaveAccessibleName("uno");
    tab(true);
    expect(document.activeElement).toHaveAccessibleName("dos");
    tab();
    expect(document.activeElement).toHaveAccessibleName("uno");
    // Focus that got out somehow is brought back by the next Tab.
    screen.getByRole("button", { name: "fuera", hidden: true }).focus();
    tab();
    expect(document.activeElement).toHaveAccessibleName("uno");
  });

  it("makes the rest of the page inert while open and gives it back after", () => {
    render(<Page dialog={(close) => <Modal onClose={close}><button onClick={close}>cerrar</button></Modal>} />);
    const main = document.querySelector("main")!;
    fireEvent.click(screen.getByRole("button", { name: "abrir" }));
    expect(main).toHaveAttribute("inert");
    expect(screen.getByRole("dialog")).not.toHaveAttribute("inert");
    fireEvent.click(screen.getByRole("button", { name: "cerrar" }));
    expect(main).not.toHaveAttribute("inert");
  });

  it("leaves alone what was inert before it opened", () => {
    const page = (open: boolean) => (
      <>
        <div data-testid="already" inert />
        <div data-testid="free" />
        {open ? <Modal>x</Modal> : null}
      </>
    );
    const { rerender } = render(page(true));
    expect(screen.getByTestId("free")).toHaveAttribute("inert");
    rerender(page(false));
    expect(screen.getByTestId("already")).toHaveAttribute("inert");
    expect(screen.getByTestId("free")).not.toHaveAttribute("inert");
  });

  it("a dialog over a dialog makes the lower one inert, and only until it closes", () => {
    function Stack() {
      const [upper, setUpper] = useState(true);
      return (
        <Modal>
          <button data-testid="lower">abajo</button>
          {upper ? (
            <Modal onClose={() => setUpper(false)}>
              <button>arriba</button>
            </Modal>
          ) : null}
        </Modal>
      );
    }
    render(<Stack />);
    const lower = screen.getByTestId("lower");
    expect(lower).toHaveAttribute("inert");
    expect(document.activeElement).toHaveAccessibleName("arriba");
    // The lower panel scrolls no more while covered, so that its scroll bar is not drawn over
    // the dialog inside it.
    const [lowerPanel, upperPanel] = screen.getAllByRole("dialog");
    expect(lowerPanel).toHaveAttribute("data-covered");
    expect(lowerPanel.className).toContain("data-covered:overflow-y-hidden");
    expect(upperPanel).not.toHaveAttribute("data-covered");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(lower).not.toHaveAttribute("inert");
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(lowerPanel).not.toHaveAttribute("data-covered");
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document.activeElement!, { key: "Escape" })],
    ["its own button", () => fireEvent.click(screen.getByRole("button", { name: "cerrar" }))],
  ])("gives focus back to the opener when closed by %s", (_how, close) => {
    render(
      <Page
        dialog={(done) => (
          <Modal onClose={done}>
            <input aria-label="campo" />
            <button onClick={done}>cerrar</button>
          </Modal>
        )}
      />,
    );
    const opener = screen.getByRole("button", { name: "abrir" });
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toHaveAccessibleName("campo");
    close();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("brings focus back inside when the focused control goes away", async () => {
    function Chooser() {
      const [chosen, setChosen] = useState(false);
      return (
        <Modal>
          {chosen ? <p>elegido</p> : <button onClick={() => setChosen(true)}>elegir</button>}
          <button>cancelar</button>
        </Modal>
      );
    }
    render(<Chooser />);
    const choose = screen.getByRole("button", { name: "elegir" });
    expect(document.activeElement).toBe(choose);
    await act(async () => {
      fireEvent.click(choose);
      await Promise.resolve();
    });
    expect(document.activeElement).toHaveAccessibleName("cancelar");
  });
});
