import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { closeWays, expectAskedBeforeDiscard, expectClosedAtOnce } from "../app/testing/discard";
import { typedWork } from "../frame/closeRegistry";
import { answer, calls, commandError, resetFakeBridge } from "../app/testing/fakeBridge";
import { expectEscapeAnswersNo } from "../app/testing/inlineQuestion";
import i18n from "../i18n";
import { CaseDialog } from "./CaseDialog";
import { caseFilterLabel, caseLabel, caseLabelOrDeleted } from "./caseLabels";
import { CasesBar } from "./CasesBar";
import { CaseStatusTable } from "./CaseStatusTable";
import { ClientSearchBox } from "./ClientSearchBox";
import { MoveCopyMenu } from "./MoveCopyMenu";
import type { ArchiveSummary, Case } from "./types";

const sent = (command: string) => calls.filter((c) => c.command === command).map((c) => c.args);
const action = (name: string) => document.querySelector(`[data-action="${name}"]`) as HTMLElement;
const t = i18n.t.bind(i18n);

function aCase(id: string, number: number, title: string, extra: Partial<Case> = {}): Case {
  return {
    id, archive_id: "a1", number, title, reference: null, description: null, status: "open",
    opened_on: "2026-05-01", closed_on: null, created_at: "2026-05-01T12:00:00Z",
    updated_at: "2026-05-01T12:00:00Z", note_count: 0, document_count: 0, ...extra,
  };
}

const custody = aCase("c1", 3, "Custodia");
const eviction = aCase("c2", 4, "Desahucio", { status: "closed", closed_on: "2026-06-30", reference: "KLAN-1", note_count: 1 });

// The tests switch the process's time zone; the page's types know no process.
declare const process: { env: Record<string, string | undefined> };
const originalTz = process.env.TZ;
beforeEach(() => resetFakeBridge());
afterEach(() => {
  process.env.TZ = originalTz;
  vi.restoreAllMocks();
});

describe("case names", () => {
  it("name a case by number and title, a missing one as deleted, a scope by its case or the fallback", () => {
    expect(caseLabel(custody)).toBe("#3 Custodia");
    expect(caseLabel({ ...custody, number: "damaged" })).toBe("#\uFFFD Custodia");
    expect(caseLabelOrDeleted([custody], "c1", t)).toBe("#3 Custodia");
    expect(caseLabelOrDeleted([custody], "gone", t)).toBe("Caso eliminado");
    expect(caseFilterLabel("c1", [custody], "General")).toBe("#3 Custodia");
    expect(caseFilterLabel("all", [custody], "General")).toBe("General");
    expect(caseFilterLabel("gone", [custody], "General")).toBe("General");
  });
});

describe("cases bar", () => {
  function renderBar(filter: string, cases: Case[] = [custody, eviction]) {
    const onFilter = vi.fn();
    const onChanged = vi.fn();
    render(<CasesBar archiveId="a1" cases={cases} filter={filter} onFilter={onFilter} onChanged={onChanged} />);
    return { onFilter, onChanged };
  }

  it("with all or general chosen shows no case card", () => {
    renderBar("general");
    expect(document.querySelector("[data-case-card]")).toBeNull();
    expect(document.querySelector("[data-case-chip='general']")).toHaveAttribute("aria-pressed", "true");
  });

  it("shows the stored opening and closing days of a case in a zone four hours behind UTC", () => {
    process.env.TZ = "America/Puerto_Rico";
    renderBar("c2");
    expect(document.querySelector("[data-case-dates]")).toHaveTextContent(
      "Núm. de caso en el tribunal: KLAN-1 · Abierto el 1 may 2026 · cerrado el 30 jun 2026",
    );
  });

  it("a case with notes offers no delete; an empty one deletes after confirming and returns to all", async () => {
    answer("delete_case", null);
    renderBar("c2");
    expect(action("delete-case")).toBeNull();
    cleanup();
    const { onFilter, onChanged } = renderBar("c1");
    fireEvent.click(action("delete-case"));
    fireEvent.click(action("confirm-delete-case"));
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(sent("delete_case")).toEqual([{ id: "c1" }]);
    expect(onFilter).toHaveBeenCalledWith("all");
  });

  it("Escape answers the delete question no, without a call", () => {
    renderBar("c1");
    expectEscapeAnswersNo(() => action("delete-case"), () => action("confirm-delete-case"));
    expect(sent("delete_case")).toEqual([]);
  });

  it("the current status sends nothing; another sends the case's texts with the new status", async () => {
    answer("update_case", aCase("c2", 4, "Desahucio"));
    const { onChanged } = renderBar("c2");
    const statusButton = (status: string) =>
      document.querySelector(`[data-case-card] [data-status='${status}']`) as HTMLElement;
    expect(statusButton("closed")).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(statusButton("closed"));
    await act(async () => {});
    expect(sent("update_case")).toEqual([]);
    fireEvent.click(statusButton("pending"));
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(sent("update_case")).toEqual([
      { id: "c2", input: { title: "Desahucio", reference: "KLAN-1", description: "", status: "pending" } },
    ]);
  });

  it("a refused status change shows the error in the card until a chip is chosen", async () => {
    answer("update_case", () => {
      throw commandError("no_open_session");
    });
    renderBar("c1");
    fireEvent.click(document.querySelector("[data-case-card] [data-status='on_hold']") as HTMLElement);
    expect(await screen.findByRole("alert")).toHaveTextContent("Abra el archivo para hacer cambios.");
    fireEvent.click(document.querySelector("[data-case-chip='c1']") as HTMLElement);
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("a new case needs a title, and once created becomes the chosen one", async () => {
    answer("create_case", aCase("c9", 5, "Cobro"));
    const { onFilter, onChanged } = renderBar("all");
    fireEvent.click(action("new-case"));
    fireEvent.click(action("save-case"));
    expect(screen.getByText("Este campo es obligatorio")).toBeInTheDocument();
    expect(sent("create_case")).toEqual([]);
    fireEvent.change(document.querySelector("input[name='case-title']")!, { target: { value: " Cobro " } });
    fireEvent.click(document.querySelector("[data-case-dialog] [data-status='pending']") as HTMLElement);
    fireEvent.click(action("save-case"));
    await waitFor(() => expect(onFilter).toHaveBeenCalledWith("c9"));
    expect(onChanged).toHaveBeenCalledWith("c9");
    expect(sent("create_case")).toEqual([
      { archiveId: "a1", input: { title: " Cobro ", reference: "", description: "", status: "pending" } },
    ]);
    expect(document.querySelector("[data-case-dialog]")).toBeNull();
  });

  it("editing starts from the case and keeps it chosen", async () => {
    answer("update_case", (args: Record<string, unknown>) => ({ ...eviction, ...(args.input as object) }));
    const { onFilter } = renderBar("c2");
    fireEvent.click(action("edit-case"));
    expect(document.querySelector("input[name='case-reference']")).toHaveValue("KLAN-1");
    fireEvent.click(action("save-case"));
    await waitFor(() => expect(onFilter).toHaveBeenCalledWith("c2"));
    expect(sent("update_case")[0]).toEqual({
      id: "c2", input: { title: "Desahucio", reference: "KLAN-1", description: "", status: "closed" },
    });
  });
});

describe("case dialog with unsaved input", () => {
  const cancel = () => screen.getByRole("button", { name: t("common.cancel") });

  it.each(closeWays(cancel))("asks before %s drops a new case's typed title or description", (_how, close) => {
    const onCancel = vi.fn();
    render(<CaseDialog archiveId="a1" onSaved={vi.fn()} onCancel={onCancel} />);
    expectClosedAtOnce(close, onCancel);
    fireEvent.change(screen.getByLabelText(t("cases.title")), { target: { value: "Custodia" } });
    expectAskedBeforeDiscard(close, onCancel);
    fireEvent.change(screen.getByLabelText(t("cases.title")), { target: { value: "" } });
    fireEvent.change(screen.getByLabelText(t("cases.description")), { target: { value: "Audiencia" } });
    expectAskedBeforeDiscard(close, onCancel);
  });

  it.each(closeWays(cancel))("asks before %s drops an edited case's change, not its stored values", (_how, close) => {
    const onCancel = vi.fn();
    render(<CaseDialog archiveId="a1" existing={eviction} onSaved={vi.fn()} onCancel={onCancel} />);
    expectClosedAtOnce(close, onCancel);
    fireEvent.click(document.querySelector('[data-status="open"]')!);
    expectAskedBeforeDiscard(close, onCancel);
    fireEvent.click(document.querySelector('[data-status="closed"]')!);
    expectClosedAtOnce(close, onCancel);
    fireEvent.change(screen.getByLabelText(t("cases.reference")), { target: { value: "KLAN-2" } });
    expectAskedBeforeDiscard(close, onCancel);
  });
});

describe("case dialog in a window that can save no more", () => {
  // What it gives of what was typed: nothing while nothing changed; the fields typed, named by
  // their labels, with the case they belong to.
  it.each([
    ["a new case", null, { key: "takenFolder.caseNew" }, () => `${t("cases.title")}: Custodia\n${t("cases.description")}: Audiencia el lunes`],
    ["an edited case", eviction, { key: "takenFolder.caseEdit", values: { case: "#4 Desahucio" } },
      () => `${t("cases.title")}: Custodia\n${t("cases.reference")}: KLAN-1\n${t("cases.description")}: Audiencia el lunes`],
  ])("gives %s as typed", (_what, existing, place, text) => {
    render(<CaseDialog archiveId="a1" existing={existing} onSaved={vi.fn()} onCancel={vi.fn()} />);
    expect(typedWork()).toEqual([]);
    fireEvent.change(screen.getByLabelText(t("cases.title")), { target: { value: "Custodia" } });
    fireEvent.change(screen.getByLabelText(t("cases.description")), { target: { value: "Audiencia el lunes" } });
    expect(typedWork()).toEqual([{ place, text: text() }]);
  });
});

describe("case status table", () => {
  const changes = [
    { case_id: "c1", at: "2026-05-02T15:00:00Z", from: "open" as const, to: "pending" as const },
    { case_id: "gone", at: "2026-05-01T15:00:00Z", from: null, to: "open" as const },
  ];

  it("with no case chosen lists every change with its case, deleted ones named so", () => {
    render(<CaseStatusTable changes={changes} cases={[custody]} caseFilter="general" />);
    expect(screen.getByRole("heading")).toHaveTextContent("Estado de los casos");
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows).toHaveLength(2);
    expect(rows[0]).toHaveTextContent("#3 Custodia");
    expect(rows[1]).toHaveTextContent("Caso eliminado");
    expect(rows[1]).toHaveTextContent("Caso creado");
  });

  it("with a case chosen lists only its changes without the case column", () => {
    render(<CaseStatusTable changes={changes} cases={[custody]} caseFilter="c1" />);
    expect(screen.getByRole("heading")).toHaveTextContent("Estado de #3 Custodia");
    expect(screen.getAllByRole("columnheader")).toHaveLength(3);
    expect(screen.getAllByRole("row")).toHaveLength(2);
  });

  it("says so when there are no changes", () => {
    render(<CaseStatusTable changes={[]} cases={[]} caseFilter="all" />);
    expect(screen.getByText("Todavía no hay cambios de estado.")).toBeInTheDocument();
  });
});

describe("move or copy menu", () => {
  it("an item in general cannot move to general but can be copied there", () => {
    const onMove = vi.fn();
    const onCopy = vi.fn();
    render(<MoveCopyMenu itemId="d1" currentCaseId={null} cases={[custody]} onMove={onMove} onCopy={onCopy} />);
    fireEvent.click(screen.getByRole("button", { name: "Mover o copiar a otro caso" }));
    const targets = (kind: string) =>
      [...document.querySelectorAll(`[data-move-copy='${kind}']`)].map((el) => el.getAttribute("data-target"));
    expect(targets("move")).toEqual(["c1"]);
    expect(targets("copy")).toEqual(["general", "c1"]);
    fireEvent.click(document.querySelector("[data-move-copy='copy'][data-target='general']") as HTMLElement);
    expect(onCopy).toHaveBeenCalledWith({ id: null, label: "General" });
    expect(document.querySelector("[data-move-copy]")).toBeNull();
  });
});

describe("client search box", () => {
  const clients: ArchiveSummary[] = ["Ana", "Bruno"].map((name, i) => ({
    id: `a${i}`, kind: "person", display_name: name, reference: null, updated_at: "", last_opened_at: null,
    note_count: 0, session_count: 0, billed_cents: 0, active_cases: i, has_photo: false,
  }));

  it("moves the highlight within the options, stopping at the ends; Enter on the first with allLabel clears", async () => {
    answer("list_archives", clients);
    const onChange = vi.fn();
    render(<ClientSearchBox value={clients[1]} onChange={onChange} allLabel="Todos los clientes" />);
    fireEvent.click(document.querySelector("[data-client-chosen]") as HTMLElement);
    const input = screen.getByRole("combobox");
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(3));
    expect(sent("list_archives")).toEqual([{ query: null, kind: null }]);
    const highlighted = () => screen.getAllByRole("option").findIndex((o) => o.getAttribute("aria-selected") === "true");
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(highlighted()).toBe(0);
    for (let i = 0; i < 4; i++) fireEvent.keyDown(input, { key: "ArrowDown" });
    expect(highlighted()).toBe(2);
    expect(screen.getAllByRole("option")[2]).toHaveTextContent("Bruno1 caso activo");
    fireEvent.keyDown(input, { key: "ArrowUp" });
    fireEvent.keyDown(input, { key: "ArrowUp" });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onChange).toHaveBeenCalledWith(null);
  });

  it("picks nothing with Enter until the options answer the text typed", async () => {
    answer("list_archives", clients);
    const onChange = vi.fn();
    render(<ClientSearchBox value={null} onChange={onChange} />);
    const input = screen.getByRole("combobox");
    fireEvent.focus(input);
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(2));
    answer("list_archives", [clients[1]]);
    fireEvent.change(input, { target: { value: "Bru" } });
    // The list still shows both clients, Ana first and highlighted: Enter must not take her.
    expect(screen.getByRole("listbox")).toHaveAttribute("aria-busy", "true");
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onChange).not.toHaveBeenCalled();
    await waitFor(() => expect(screen.getByRole("listbox")).toHaveAttribute("aria-busy", "false"));
    expect(screen.getAllByRole("option")).toHaveLength(1);
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onChange).toHaveBeenCalledWith(clients[1]);
  });

  it("names its list, points to it, and follows the highlight with aria-activedescendant", async () => {
    answer("list_archives", clients);
    render(<ClientSearchBox value={null} onChange={() => {}} allLabel="Todos los clientes" />);
    const input = screen.getByRole("combobox");
    expect(document.getElementById(input.getAttribute("aria-controls")!)).toHaveAttribute("role", "listbox");
    fireEvent.focus(input);
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(3));
    expect(screen.getByRole("listbox", { name: "Clientes encontrados" })).toBeInTheDocument();
    const activeOption = () => document.getElementById(input.getAttribute("aria-activedescendant") ?? "");
    expect(activeOption()).toHaveTextContent("Todos los clientes");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    expect(activeOption()).toHaveTextContent("Ana");
    expect(activeOption()).toHaveAttribute("aria-selected", "true");
  });

  it("with a name typed, Enter picks the first client that matches, not all clients", async () => {
    answer("list_archives", clients);
    const onChange = vi.fn();
    render(<ClientSearchBox value={null} onChange={onChange} allLabel="Todos los clientes" />);
    const input = screen.getByRole("combobox");
    fireEvent.focus(input);
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(3));
    answer("list_archives", [clients[1]]);
    fireEvent.change(input, { target: { value: "Bru" } });
    await waitFor(() => expect(screen.getByRole("listbox")).toHaveAttribute("aria-busy", "false"));
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onChange).toHaveBeenCalledWith(clients[1]);
  });

  describe("a press on an option while the search for newer text answers", () => {
    const carla: ArchiveSummary = { ...clients[0], id: "a2", display_name: "Carla" };
    const everyone = [...clients, carla];
    const optionNames = () => screen.getAllByRole("option").map((o) => o.querySelector("strong")?.textContent);

    /** A picker with its list open on every client. */
    async function openOnEveryone() {
      answer("list_archives", everyone);
      const onChange = vi.fn();
      render(<ClientSearchBox value={null} onChange={onChange} />);
      const input = screen.getByRole("combobox");
      fireEvent.focus(input);
      await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(everyone.length));
      return { input, onChange };
    }

    /**
     * Opens the list on every client, types `typed`, and presses the option in `row` before the
     * search for it answers `found`. The release lands where the press was: on the option shown
     * in that row by then, or on the list itself when the row is gone.
     */
    async function pressWhileSearching(typed: string, found: ArchiveSummary[], row: number) {
      const { input, onChange } = await openOnEveryone();
      let release!: () => void;
      const searched = new Promise<void>((resolve) => (release = resolve));
      answer("list_archives", async () => {
        await searched;
        return found;
      });
      fireEvent.change(input, { target: { value: typed } });
      fireEvent.mouseDown(screen.getAllByRole("option")[row]);
      await waitFor(() => expect(sent("list_archives").at(-1)).toEqual({ query: typed, kind: null }));
      await act(async () => release());
      const there = screen.queryAllByRole("option")[row] ?? screen.getByRole("listbox");
      fireEvent.mouseUp(there);
      fireEvent.click(there);
      return onChange;
    }

    it.each([
      { what: "the pressed row is gone from the answer", typed: "Car", found: [carla], row: 2 },
      { what: "another client comes first in the answer", typed: "a", found: [carla, clients[0]], row: 0 },
    ])("picks the pressed client when $what", async ({ typed, found, row }) => {
      const onChange = await pressWhileSearching(typed, found, row);
      expect(onChange).toHaveBeenCalledTimes(1);
      expect(onChange).toHaveBeenCalledWith(everyone[row]);
    });

    it("shows the answer once a press that chose nothing ends", async () => {
      const { input } = await openOnEveryone();
      answer("list_archives", [carla]);
      fireEvent.change(input, { target: { value: "Car" } });
      fireEvent.mouseDown(screen.getAllByRole("option")[0]);
      await waitFor(() => expect(sent("list_archives").at(-1)).toEqual({ query: "Car", kind: null }));
      await act(async () => {});
      expect(optionNames()).toEqual(["Ana", "Bruno", "Carla"]);
      // Dragged off the list and let go there.
      fireEvent.mouseUp(document.body);
      await waitFor(() => expect(optionNames()).toEqual(["Carla"]));
      expect(screen.getByRole("listbox")).toHaveAttribute("aria-busy", "false");
    });
  });

  it("sends the trimmed text once typing pauses", async () => {
    answer("list_archives", []);
    render(<ClientSearchBox value={null} onChange={() => {}} />);
    const input = screen.getByRole("combobox");
    fireEvent.change(input, { target: { value: "  gar " } });
    await waitFor(() => expect(sent("list_archives").at(-1)).toEqual({ query: "gar", kind: null }));
    expect(await screen.findByText("No se encontraron clientes.")).toBeInTheDocument();
  });
});
