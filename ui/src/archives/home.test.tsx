import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import type { Profile } from "../api";
import { answer, calls, commandError, emit, listenerCount, resetFakeBridge } from "../app/testing/fakeBridge";
import { announceMerged } from "../frame/merged";
import { HomeScreen } from "./HomeScreen";
import { allListedSelected, selectedEntries, selectListed, toggleSelected } from "./selection";
import type { ArchiveSummary } from "./types";

const profile = { full_name: "Ana Pérez" } as Profile;

function summary(id: string, name: string, extra: Partial<ArchiveSummary> = {}): ArchiveSummary {
  return {
    id, kind: "person", display_name: name, reference: null, updated_at: "2026-01-05T10:00:00Z",
    last_opened_at: null, note_count: 0, session_count: 0, billed_cents: 0, active_cases: 0, has_photo: false,
    ...extra,
  };
}

const ana = summary("a1", "Ana García");
const bruno = summary("a2", "Bruno Ortiz");
const carla = summary("a3", "Carla Ruiz");

/** list_archives answers the rows whose name holds the query (case folded), like a search. */
function archivesAre(rows: ArchiveSummary[]) {
  answer("list_archives", (args: Record<string, unknown>) => {
    const query = typeof args.query === "string" ? args.query.trim().toLowerCase() : "";
    return rows.filter(
      (row) => row.display_name.toLowerCase().includes(query) && (args.kind === null || args.kind === row.kind),
    );
  });
}

const listCalls = () => calls.filter((c) => c.command === "list_archives").map((c) => c.args);
const card = (id: string) => document.querySelector(`[data-archive-card="${id}"]`) as HTMLElement;
const action = (name: string) => document.querySelector(`[data-action="${name}"]`) as HTMLElement;

function renderHome(overrides: Partial<Parameters<typeof HomeScreen>[0]> = {}) {
  const onOpen = vi.fn();
  const onNew = vi.fn();
  render(
    <HomeScreen profile={profile} migration={null} currency="USD" onNew={onNew} onOpen={onOpen} {...overrides} />,
  );
  return { onOpen, onNew };
}

async function typeSearch(text: string) {
  fireEvent.change(await screen.findByRole("searchbox"), { target: { value: text } });
  await waitFor(() => expect(listCalls().at(-1)?.query ?? null).toBe(text === "" ? null : text));
}

beforeEach(() => resetFakeBridge());
afterEach(() => vi.restoreAllMocks());

describe("selection helpers", () => {
  it("select-all is checked only when every listed archive is chosen, whatever else is", () => {
    const five = new Map([["a1", "A"], ["a2", "B"], ["a3", "C"], ["x1", "X"], ["x2", "Y"]]);
    expect(allListedSelected([ana, bruno, carla], five)).toBe(true);
    expect(allListedSelected([ana, bruno, carla], new Map([["a1", "A"], ["x1", "X"]]))).toBe(false);
    expect(allListedSelected([], five)).toBe(false);
    expect([...selectListed([ana, bruno, carla]).keys()]).toEqual(["a1", "a2", "a3"]);
  });

  it("names every chosen archive: listed ones in list order, hidden ones after them", () => {
    let selection = toggleSelected(new Map(), carla);
    selection = toggleSelected(selection, ana);
    selection = toggleSelected(selection, bruno);
    selection = toggleSelected(selection, bruno);
    expect(selectedEntries([ana, bruno], selection)).toEqual({ ids: ["a1", "a3"], names: ["Ana García", "Carla Ruiz"] });
    expect(selectedEntries([carla], selection)).toEqual({ ids: ["a3", "a1"], names: ["Carla Ruiz", "Ana García"] });
  });
});

describe("home screen list", () => {
  it("shows nothing of the list until the first answer, then the rows", async () => {
    let release: (rows: ArchiveSummary[]) => void = () => {};
    answer("list_archives", () => new Promise((resolve) => (release = resolve)));
    renderHome();
    expect(screen.getByRole("heading", { name: "Hola, Ana Pérez" })).toBeInTheDocument();
    await waitFor(() => expect(listCalls()).toHaveLength(1));
    expect(screen.queryByRole("searchbox")).not.toBeInTheDocument();
    expect(document.querySelector("[data-empty-list]")).toBeNull();
    await act(async () => release([ana]));
    expect(card("a1")).toHaveTextContent("Ana García");
    expect(screen.getByRole("searchbox")).toBeInTheDocument();
  });

  it("sends the query as typed, blanks included, and null when empty, once typing pauses", async () => {
    archivesAre([ana, bruno]);
    renderHome();
    await waitFor(() => expect(listCalls()).toEqual([{ query: null, kind: null }]));
    fireEvent.change(await screen.findByRole("searchbox"), { target: { value: "a" } });
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "  " } });
    await waitFor(() => expect(listCalls()).toHaveLength(2));
    expect(listCalls()[1]).toEqual({ query: "  ", kind: null });
    fireEvent.click(screen.getByRole("button", { name: "Entidades" }));
    await waitFor(() => expect(listCalls().at(-1)).toEqual({ query: "  ", kind: "entity" }));
    expect(screen.getByRole("button", { name: "Entidades" })).toHaveAttribute("aria-pressed", "true");
  });

  it("with no archives and no filter there is no search row, no select button, and an invitation to create", async () => {
    archivesAre([]);
    renderHome();
    expect(await screen.findByText("Aún no tiene archivos")).toBeInTheDocument();
    expect(screen.queryByRole("searchbox")).not.toBeInTheDocument();
    expect(action("select-mode")).toBeNull();
  });

  it("keeps the search row while a filter finds nothing", async () => {
    archivesAre([ana]);
    renderHome();
    await typeSearch("zzz");
    expect(await screen.findByText("Ningún archivo coincide con la búsqueda.")).toBeInTheDocument();
    expect(screen.getByRole("searchbox")).toHaveValue("zzz");
  });

  it("emptying a search that found nothing keeps the same search box, and no empty-archive text, until the list arrives", async () => {
    archivesAre([ana]);
    renderHome();
    await typeSearch("zzz");
    expect(await screen.findByText("Ningún archivo coincide con la búsqueda.")).toBeInTheDocument();
    const box = screen.getByRole("searchbox");
    let release: (rows: ArchiveSummary[]) => void = () => {};
    answer("list_archives", () => new Promise((resolve) => (release = resolve)));
    await typeSearch("");
    expect(screen.getByRole("searchbox")).toBe(box);
    expect(screen.queryByText("Aún no tiene archivos")).not.toBeInTheDocument();
    await act(async () => release([ana]));
    expect(card("a1")).toBeInTheDocument();
    expect(screen.getByRole("searchbox")).toBe(box);
  });

  it("rows show only the marks their numbers call for", async () => {
    archivesAre([
      ana,
      summary("a9", "Despacho Uno", {
        kind: "entity", reference: "EXP-9", active_cases: 2, note_count: 1, billed_cents: 12550,
        last_opened_at: "2026-03-04T15:00:00Z",
      }),
    ]);
    renderHome();
    await waitFor(() => expect(card("a9")).toBeTruthy());
    expect(card("a1")).toHaveTextContent("Persona");
    expect(card("a1")).toHaveTextContent("Sin sesiones");
    expect(card("a1")).toHaveTextContent("0 notas");
    expect(card("a1")).not.toHaveTextContent("Facturado");
    expect(card("a1")).not.toHaveTextContent("activo");
    expect(card("a9")).toHaveTextContent("Entidad · EXP-9");
    expect(card("a9")).toHaveTextContent("2 casos activos");
    expect(card("a9")).toHaveTextContent("1 nota");
    expect(card("a9")).toHaveTextContent("Facturado $125.50");
    expect(card("a9")).toHaveTextContent("Último acceso 4 mar 2026");
  });

  it("shows a billed sum that overflowed or holds a damaged amount as such, never as a number", async () => {
    archivesAre([
      summary("a7", "Desborde", { session_count: 3, billed_cents: "overflow" }),
      summary("a8", "Dañado", { session_count: 1, billed_cents: "damaged" }),
    ]);
    renderHome();
    await waitFor(() => expect(card("a8")).toBeTruthy());
    expect(card("a7")).toHaveTextContent("Facturado desbordamiento");
    expect(card("a8")).toHaveTextContent("Facturado \uFFFD");
    expect(card("a7")).not.toHaveTextContent("NaN");
  });

  it("opens a row when not selecting", async () => {
    archivesAre([ana]);
    const { onOpen } = renderHome();
    await waitFor(() => expect(card("a1")).toBeTruthy());
    fireEvent.click(card("a1"));
    expect(onOpen).toHaveBeenCalledWith("a1");
  });

  it("shows the data update only for a real migration of existing data", async () => {
    archivesAre([]);
    renderHome({ migration: { from: 0, to: 12, backup: null } });
    expect(screen.queryByText(/Sus datos se actualizaron/)).not.toBeInTheDocument();
  });

  it("a failed list shows the shared error text", async () => {
    answer("list_archives", () => {
      throw commandError("locked");
    });
    renderHome();
    expect(await screen.findByRole("alert")).toHaveTextContent("La sesión está bloqueada.");
  });
});

describe("selection and bulk actions", () => {
  it("select-all makes the selection the listed archives and unchecking empties it", async () => {
    archivesAre([ana, bruno, carla]);
    const { onOpen } = renderHome();
    await waitFor(() => expect(card("a3")).toBeTruthy());
    fireEvent.click(action("select-mode"));
    fireEvent.click(card("a1"));
    expect(onOpen).not.toHaveBeenCalled();
    expect(card("a1")).toHaveAttribute("aria-pressed", "true");
    expect(card("a2")).toHaveAttribute("aria-pressed", "false");
    const all = action("select-all") as HTMLInputElement;
    expect(all.checked).toBe(false);
    fireEvent.click(all);
    expect(document.querySelector("[data-selected-count]")).toHaveAttribute("data-selected-count", "3");
    expect(all.checked).toBe(true);
    fireEvent.click(all);
    expect(document.querySelector("[data-selected-count]")).toHaveAttribute("data-selected-count", "0");
    expect(action("bulk-delete")).toBeDisabled();
    expect(action("bulk-export")).toBeDisabled();
  });

  it("the delete dialog names every selected archive, also one the search now hides, and deletes exactly those", async () => {
    archivesAre([ana, bruno, carla]);
    renderHome();
    await waitFor(() => expect(card("a3")).toBeTruthy());
    fireEvent.click(action("select-mode"));
    fireEvent.click(card("a1"));
    fireEvent.click(card("a2"));
    await typeSearch("Bruno");
    await waitFor(() => expect(card("a1")).toBeNull());
    expect(screen.getByText("2 seleccionados")).toBeInTheDocument();

    answer("delete_archives", (args: Record<string, unknown>) => (args.ids as string[]).length);
    fireEvent.click(action("bulk-delete"));
    const dialog = document.querySelector("[data-delete-dialog]") as HTMLElement;
    expect(within(dialog).getByRole("heading")).toHaveTextContent("¿Eliminar 2 clientes?");
    const names = [...dialog.querySelectorAll("[data-delete-names] li")].map((li) => li.textContent);
    expect(names).toEqual(["Bruno Ortiz", "Ana García"]);
    // A long list scrolls in its box: Tab reaches it, named, so that the keys scroll it.
    expect(within(dialog).getByRole("region", { name: "Clientes que se eliminarán" })).toHaveAttribute("tabindex", "0");
    expect(action("confirm-delete")).toBeDisabled();
    fireEvent.change(within(dialog).getByLabelText("Contraseña"), { target: { value: "secret" } });
    fireEvent.click(action("confirm-delete"));
    expect(await screen.findByText("Se eliminaron 2 clientes.")).toBeInTheDocument();
    const sent = calls.find((c) => c.command === "delete_archives")?.args;
    expect(sent).toEqual({ ids: ["a2", "a1"], password: "secret" });
    expect(document.querySelector("[data-bulk-bar]")).toBeNull();
    expect(document.querySelector("[data-delete-dialog]")).toBeNull();
  });

  it("a merge keeps the search, the open delete dialog with its password, and the selection less what was deleted", async () => {
    archivesAre([ana, bruno, carla]);
    renderHome();
    await waitFor(() => expect(card("a3")).toBeTruthy());
    fireEvent.click(action("select-mode"));
    for (const id of ["a1", "a2", "a3"]) fireEvent.click(card(id));
    await typeSearch("Bruno");
    await waitFor(() => expect(card("a1")).toBeNull());
    fireEvent.click(action("bulk-delete"));
    fireEvent.change(screen.getByLabelText("Contraseña"), { target: { value: "secret" } });

    // The other computer deleted Ana and renamed Carla.
    archivesAre([bruno, { ...carla, display_name: "Carla Ruiz Soto" }]);
    const asked = listCalls().length;
    await act(async () => announceMerged([{ device: "Laptop", changes: 2 }]));
    await waitFor(() => expect(listCalls().length).toBeGreaterThan(asked + 1));
    await waitFor(() => expect(screen.getByText("2 seleccionados")).toBeInTheDocument());
    expect(screen.getByRole("searchbox")).toHaveValue("Bruno");
    expect(listCalls().at(-1)?.query).toBe("Bruno");
    const dialog = document.querySelector("[data-delete-dialog]") as HTMLElement;
    expect([...dialog.querySelectorAll("[data-delete-names] li")].map((li) => li.textContent)).toEqual(["Bruno Ortiz", "Carla Ruiz Soto"]);
    expect(within(dialog).getByLabelText("Contraseña")).toHaveValue("secret");

    // Once every archive it asks about is gone, the question goes too.
    archivesAre([]);
    await act(async () => announceMerged([{ device: "Laptop", changes: 2 }]));
    await waitFor(() => expect(document.querySelector("[data-delete-dialog]")).toBeNull());
  });

  it("a refused deletion keeps the dialog open with the password typed", async () => {
    archivesAre([ana]);
    answer("delete_archives", () => {
      throw commandError("invalid_password");
    });
    renderHome();
    await waitFor(() => expect(card("a1")).toBeTruthy());
    fireEvent.click(action("select-mode"));
    fireEvent.click(card("a1"));
    fireEvent.click(action("bulk-delete"));
    const field = screen.getByLabelText("Contraseña");
    fireEvent.change(field, { target: { value: "wrong" } });
    fireEvent.click(action("confirm-delete"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Contraseña incorrecta.");
    expect(field).toHaveValue("wrong");
    expect(action("confirm-delete")).toBeEnabled();
  });

  it.each([
    ["a cancelled folder choice clears the message and keeps selecting", null, null, true],
    ["one folder reads its path", [{ folder: "/home/ana/Exports/Ana García" }], "Carpeta creada: /home/ana/Exports/Ana García", false],
    [
      "several folders read their count and the folder holding them",
      [{ folder: "C:\\Exports\\Ana" }, { folder: "C:\\Exports\\Bruno" }, { folder: "C:\\Exports\\Carla" }],
      "3 carpetas creadas en C:\\Exports",
      false,
    ],
  ])("export: %s", async (_name, exported, text, stillSelecting) => {
    archivesAre([ana, bruno, carla]);
    answer("export_archives", exported);
    renderHome();
    await waitFor(() => expect(card("a3")).toBeTruthy());
    fireEvent.click(action("select-mode"));
    fireEvent.click(action("select-all"));
    fireEvent.click(action("bulk-export"));
    await waitFor(() => expect(calls.some((c) => c.command === "export_archives")).toBe(true));
    expect(calls.find((c) => c.command === "export_archives")?.args).toEqual({ ids: ["a1", "a2", "a3"], lang: "es" });
    if (text === null) await waitFor(() => expect(document.querySelector("[data-export-msg]")).toBeNull());
    else expect(await screen.findByText(text)).toBeInTheDocument();
    expect(document.querySelector("[data-bulk-bar]") !== null).toBe(stillSelecting);
  });

  it("export: the message counts the files written of the whole while the folder is prepared", async () => {
    archivesAre([ana, bruno]);
    let finish: (value: unknown) => void = () => undefined;
    answer("export_archives", () => new Promise((resolve) => (finish = resolve)));
    renderHome();
    await waitFor(() => expect(card("a2")).toBeTruthy());
    fireEvent.click(action("select-mode"));
    fireEvent.click(action("select-all"));
    fireEvent.click(action("bulk-export"));
    expect(await screen.findByText("Preparando la carpeta…")).toBeInTheDocument();
    await waitFor(() => expect(listenerCount("archives-export-progress")).toBe(1));
    act(() => emit("archives-export-progress", { done: 12, total: 750 }));
    expect(screen.getByText("Preparando la carpeta… 12 de 750 archivos")).toBeInTheDocument();
    // What is not a count is not shown as one.
    act(() => emit("archives-export-progress", { done: "13", total: 750 }));
    expect(screen.getByText("Preparando la carpeta… 12 de 750 archivos")).toBeInTheDocument();

    await act(async () => finish([{ folder: "/home/ana/Exports/Ana" }, { folder: "/home/ana/Exports/Bruno" }]));
    expect(await screen.findByText("2 carpetas creadas en /home/ana/Exports")).toBeInTheDocument();
    expect(listenerCount("archives-export-progress")).toBe(0);
  });
});
