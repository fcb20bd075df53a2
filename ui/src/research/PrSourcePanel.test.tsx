import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { answer, calls, commandError, resetFakeBridge } from "../app/testing/fakeBridge";
import i18n from "../i18n";
import { PrSourcePanel } from "./PrSourcePanel";
import { ResearchTab, type ResearchSaveTarget } from "./ResearchTab";

const importButton = () => document.querySelector('[data-action="pr-import"]') as HTMLButtonElement | null;
const statusLine = () => document.querySelector("[data-pr-import-status]");
const picked = { token: 4, names: ["auto.pdf", "minuta.pdf"] };

function target(importFiles: ResearchSaveTarget["importFiles"], onSaved = vi.fn()): ResearchSaveTarget {
  return { archiveId: "a1", cases: [{ id: "c1", number: 1, title: "Desahucio" }], defaultCaseId: "c1", onSaved, importFiles };
}

beforeEach(async () => {
  resetFakeBridge();
  await i18n.changeLanguage("en");
});

describe("adding downloaded documents from the Puerto Rico panel", () => {
  it.each([
    ["two files added", [{}, {}], "success", "2 files attached.", 1],
    ["every file skipped", [], "info", "No file was added.", 0],
  ] as const)("%s: the import goes to the tab's case and says what it did", async (_, added, kind, text, savedCalls) => {
    answer("pick_files", picked);
    const importFiles = vi.fn(() => Promise.resolve([...added]));
    const onSaved = vi.fn();
    render(<PrSourcePanel target={target(importFiles, onSaved)} />);
    fireEvent.click(importButton()!);
    await waitFor(() => expect(statusLine()?.getAttribute("data-pr-import-status")).toBe(kind));
    expect(statusLine()?.textContent).toBe(text);
    expect(importFiles).toHaveBeenCalledWith(picked, "a1", "c1", "#1 Desahucio");
    expect(onSaved).toHaveBeenCalledTimes(savedCalls);
    expect(importButton()).toBeEnabled();
  });

  it("nothing picked, or the name question cancelled, ends quietly", async () => {
    answer("pick_files", null);
    const importFiles = vi.fn(() => Promise.resolve(null));
    const onSaved = vi.fn();
    render(<PrSourcePanel target={target(importFiles, onSaved)} />);
    fireEvent.click(importButton()!);
    await waitFor(() => expect(calls.filter((c) => c.command === "pick_files")).toHaveLength(1));
    await waitFor(() => expect(importButton()).toBeEnabled());
    expect(importFiles).not.toHaveBeenCalled();

    answer("pick_files", picked);
    fireEvent.click(importButton()!);
    await waitFor(() => expect(importFiles).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(importButton()).toBeEnabled());
    expect(statusLine()).toBeNull();
    expect(onSaved).not.toHaveBeenCalled();
  });

  it("a failed import shows its error text, in the language of the moment", async () => {
    answer("pick_files", picked);
    const importFiles = vi.fn(() => Promise.reject(commandError("locked")));
    render(<PrSourcePanel target={target(importFiles)} />);
    fireEvent.click(importButton()!);
    await waitFor(() => expect(statusLine()?.getAttribute("data-pr-import-status")).toBe("error"));
    const english = statusLine()?.textContent;
    await i18n.changeLanguage("es");
    await waitFor(() => expect(statusLine()?.textContent).not.toBe(english));
    expect(screen.getByText("Añadir documentos descargados al caso")).toBeVisible();
  });

  it("is offered only with a save target that can import", () => {
    const { rerender } = render(<PrSourcePanel />);
    expect(importButton()).toBeNull();
    rerender(<PrSourcePanel target={target(undefined)} />);
    expect(importButton()).toBeNull();
  });
});

describe("the research tab and the archive's import", () => {
  it("hands the import to the search's target and shows its name question", async () => {
    const attach = vi.fn(() => Promise.resolve(null));
    let seen: ResearchSaveTarget | null = null;
    const Search = ({ target: given }: { target: ResearchSaveTarget }) => {
      seen = given;
      return null;
    };
    answer("list_research_items", []);
    render(
      <ResearchTab
        archiveId="a1"
        caseFilter="general"
        cases={[]}
        onChanged={() => {}}
        search={Search}
        fileImport={{ attach, dialog: <div data-name-question="" /> }}
      />,
    );
    expect(seen!.importFiles).toBe(attach);
    expect(seen!.defaultCaseId).toBeNull();
    expect(document.querySelector("[data-name-question]")).toBeTruthy();
  });
});
