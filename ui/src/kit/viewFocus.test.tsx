import { act, render, screen } from "@testing-library/react";
import { useRef, type ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { useViewFocus } from "./viewFocus";

function Frame({ view, children }: { view: string | null; children: ReactNode }) {
  const main = useRef<HTMLElement>(null);
  useViewFocus(main, view);
  return (
    <>
      <button>barra</button>
      <main ref={main}>{children}</main>
    </>
  );
}

describe("focus after a view changes", () => {
  it("goes to the new view's heading, from wherever it was outside the view", () => {
    const { rerender } = render(<Frame view="home"><h1>Inicio</h1></Frame>);
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Inicio" }));
    screen.getByRole("button", { name: "barra" }).focus();
    rerender(<Frame view="reports"><h1>Informes</h1></Frame>);
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Informes" }));
  });

  it("waits for the heading of a view still loading", async () => {
    const { rerender } = render(<Frame view="client"><p>Cargando…</p></Frame>);
    expect(document.activeElement).toBe(document.body);
    await act(async () => {
      rerender(<Frame view="client"><h1>Ana Ruiz</h1></Frame>);
    });
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Ana Ruiz" }));
  });

  it("leaves focus on a field the view focused itself, and does nothing without a view", () => {
    const { rerender } = render(<Frame view={null}><h1>Nada</h1></Frame>);
    expect(document.activeElement).toBe(document.body);
    rerender(
      <Frame view="research">
        <h1>Investigación</h1>
        <input aria-label="buscar" autoFocus />
      </Frame>,
    );
    expect(document.activeElement).toBe(screen.getByLabelText("buscar"));
  });
});
