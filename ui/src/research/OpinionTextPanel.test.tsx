import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { resetFakeBridge } from "../app/testing/fakeBridge";
import { OpinionTextPanel, type OpinionText } from "./OpinionTextPanel";

const texts: Record<string, OpinionText> = {
  "1": { id: "1", kind: "020lead", author: "Roberts", html: '<p>Main <a href="#op-fn1">1</a> <a href="#cl-777">cited</a> <a href="/x">x</a></p><p id="op-fn1">Footnote</p>' },
  "2": { id: "2", kind: "dissent", author: null, html: "" },
};

beforeEach(() => resetFakeBridge());

describe("opinion text panel", () => {
  it("with no opinions says there is no text", () => {
    render(<OpinionTextPanel refs={[]} load={vi.fn()} />);
    expect(screen.getByText("Esta decisión no tiene texto disponible.")).toBeVisible();
  });

  it("shows one tab per opinion, loads each chosen text once and names the author once known", async () => {
    const load = vi.fn((id: string) => Promise.resolve(texts[id]));
    render(
      <OpinionTextPanel
        refs={[{ id: "1", kind: "020lead" }, { id: "2", kind: "weird-kind" }, { id: "3", kind: "" }, { id: "4", kind: "015unamimous" }]}
        load={load}
      />,
    );
    await waitFor(() => expect(document.querySelector('[data-opinion-tab="1"]')).toHaveTextContent("Opinión del Tribunal · Roberts"));
    // the rule of every opinion tab: an unknown kind is an opinion, only a tab without a kind is counted
    expect(document.querySelector('[data-opinion-tab="2"]')).toHaveTextContent(/^Opinión$/);
    expect(document.querySelector('[data-opinion-tab="3"]')).toHaveTextContent(/^Opinión 3$/);
    expect(document.querySelector('[data-opinion-tab="4"]')).toHaveTextContent(/^Unánime$/);
    fireEvent.click(document.querySelector('[data-opinion-tab="2"]')!);
    await waitFor(() => expect(document.querySelector('[data-opinion-text="2"]')).toHaveTextContent("Esta decisión no tiene texto disponible."));
    fireEvent.click(document.querySelector('[data-opinion-tab="1"]')!);
    expect(load.mock.calls.map((call) => call[0])).toEqual(["1", "2"]);
  });

  it("a failed load shows the loader's text and offers to try again, which loads it anew", async () => {
    const load = vi.fn<(id: string) => Promise<OpinionText>>(() => Promise.reject("missing"));
    render(<OpinionTextPanel refs={[{ id: "9", kind: "lead" }]} load={load} />);
    expect(await screen.findByRole("alert")).toHaveTextContent("missing");
    load.mockImplementation(() => Promise.resolve({ id: "9", kind: "lead", author: null, html: "<p>El texto</p>" }));
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    await waitFor(() => expect(document.querySelector('[data-opinion-text="9"]')).toHaveTextContent("El texto"));
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("links never navigate: in-page anchors scroll, citations go to their handler, others do nothing", async () => {
    const onCitation = vi.fn();
    const scroll = vi.fn();
    Element.prototype.scrollIntoView = scroll;
    render(<OpinionTextPanel refs={[{ id: "1", kind: "lead" }]} load={(id) => Promise.resolve(texts[id])} onCitation={onCitation} />);
    await waitFor(() => expect(document.querySelector("[data-opinion-text]")).toBeTruthy());
    const links = [...document.querySelectorAll("[data-opinion-text] a")];
    const clicks = links.map((link) => fireEvent.click(link));
    expect(clicks).toEqual([false, false, false]); // every default prevented
    expect(scroll).toHaveBeenCalledTimes(1);
    expect(onCitation).toHaveBeenCalledWith("777");
    expect(document.querySelector("[data-opinion-author]")).toHaveTextContent("Roberts");
  });
});
