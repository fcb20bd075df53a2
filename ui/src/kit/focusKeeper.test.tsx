import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { keepFocus } from "./focusKeeper";
import { useViewFocus } from "./viewFocus";

let stop: () => void = () => undefined;
beforeEach(() => {
  stop = keepFocus(document.body);
});
afterEach(() => stop());

/** Lets the observer and the focusout check run. */
const settle = () => act(async () => new Promise<void>((resolve) => setTimeout(resolve, 0)));

function Views() {
  const [view, setView] = useState<"list" | "editor">("list");
  return (
    <section>
      <h2>Documentos</h2>
      {view === "list" ? (
        <button onClick={() => setView("editor")}>Abrir</button>
      ) : (
        <div>
          <button onClick={() => setView("list")}>Volver</button>
          <input aria-label="Título" data-view-focus="" />
          <div contentEditable>
            <h1>Dentro del texto</h1>
          </div>
        </div>
      )}
    </section>
  );
}

function Rows() {
  const [rows, setRows] = useState(["a", "b"]);
  const [busy, setBusy] = useState(false);
  return (
    <div>
      <button disabled={busy} onClick={() => setBusy(true)}>
        Exportar
      </button>
      <button>Otro</button>
      <ul>
        {rows.map((row) => (
          <li key={row}>
            <button onClick={() => setRows(rows.filter((r) => r !== row))}>Borrar {row}</button>
          </li>
        ))}
      </ul>
    </div>
  );
}

describe("focus kept on the page's controls", () => {
  it("goes to the marked control of a view that replaced the focused one, and to the heading on the way back", async () => {
    render(<Views />);
    const open = screen.getByRole("button", { name: "Abrir" });
    open.focus();
    fireEvent.click(open);
    await settle();
    expect(screen.getByRole("textbox", { name: "Título" })).toHaveFocus();
    fireEvent.click(screen.getByRole("button", { name: "Volver" }));
    await settle();
    expect(screen.getByRole("heading", { name: "Documentos" })).toHaveFocus();
  });

  it("goes to the next row when the focused row goes, and hands a busy button's focus on", async () => {
    render(<Rows />);
    const first = screen.getByRole("button", { name: "Borrar a" });
    first.focus();
    fireEvent.click(first);
    await settle();
    expect(screen.getByRole("button", { name: "Borrar b" })).toHaveFocus();
    const exporting = screen.getByRole("button", { name: "Exportar" });
    exporting.focus();
    fireEvent.click(exporting);
    await settle();
    expect(screen.getByRole("button", { name: "Otro" })).toHaveFocus();
  });

  it("leaves alone focus that a person moved off a control that is still there", async () => {
    render(<Rows />);
    const other = screen.getByRole("button", { name: "Otro" });
    other.focus();
    other.blur();
    await settle();
    expect(document.activeElement).toBe(document.body);
  });

  it("does not keep a view that loads from taking focus to its own heading", async () => {
    function Frame() {
      const main = useRef<HTMLElement>(null);
      const [view, setView] = useState<"home" | "client">("home");
      const [loaded, setLoaded] = useState(false);
      useViewFocus(main, view);
      return (
        <main ref={main}>
          {view === "home" ? (
            <button onClick={() => setView("client")}>Ana</button>
          ) : (
            <div>
              <button onClick={() => setLoaded(true)}>Cargar</button>
              {loaded ? <h1>Ana Ruiz</h1> : null}
            </div>
          )}
        </main>
      );
    }
    render(<Frame />);
    const card = screen.getByRole("button", { name: "Ana" });
    card.focus();
    fireEvent.click(card);
    await settle();
    expect(screen.getByRole("button", { name: "Cargar" })).toHaveFocus();
    await act(async () => screen.getByRole("button", { name: "Cargar" }).click());
    await settle();
    expect(screen.getByRole("heading", { name: "Ana Ruiz" })).toHaveFocus();
  });
});
