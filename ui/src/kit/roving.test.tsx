import { fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { describe, expect, it } from "vitest";
import { useRovingFocus } from "./roving";

function Bar() {
  const bar = useRef<HTMLDivElement>(null);
  const { onKeyDown, onFocus } = useRovingFocus(bar);
  return (
    <div ref={bar} role="toolbar" onKeyDown={onKeyDown} onFocus={onFocus}>
      <button>uno</button>
      <button disabled>apagado</button>
      <input aria-label="texto" />
      <button>dos</button>
    </div>
  );
}

describe("a row with one Tab stop", () => {
  it("has one item in the Tab order, which follows focus; arrows, Home and End move along the enabled items", () => {
    render(<Bar />);
    const item = (name: string) => screen.getByRole("button", { name });
    const stops = () => Array.from(document.querySelectorAll<HTMLElement>("button:not([disabled]), input")).filter((e) => e.tabIndex >= 0);
    expect(stops().map((e) => e.textContent || e.getAttribute("aria-label"))).toEqual(["uno"]);
    item("uno").focus();
    fireEvent.keyDown(document.activeElement!, { key: "ArrowLeft" });
    expect(document.activeElement).toBe(item("dos"));
    expect(stops()).toEqual([item("dos")]);
    fireEvent.keyDown(document.activeElement!, { key: "Home" });
    expect(document.activeElement).toBe(item("uno"));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowRight" });
    const field = screen.getByLabelText("texto");
    expect(document.activeElement).toBe(field);
    // A text field keeps its arrows for the caret.
    fireEvent.keyDown(field, { key: "ArrowRight" });
    expect(document.activeElement).toBe(field);
    fireEvent.keyDown(field, { key: "End" });
    expect(document.activeElement).toBe(field);
  });
});
