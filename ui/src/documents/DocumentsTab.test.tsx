import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import type { DocumentListItem } from "../api";
import { answer, calls, commandNames, emit, listenerCount, resetFakeBridge } from "../app/testing/fakeBridge";
import i18n from "../i18n";
import type { Archive, Case } from "../archives";
import { DocumentsTab } from "./DocumentsTab";
import { SEARCH_DELAY_MS, useContentSearch, useDocumentList, visibleDocuments } from "./listState";

function item(id: string, title: string, over: Partial<DocumentListItem> = {}): DocumentListItem {
  return {
    id, case_id: null, title, template_ref: null, created_at: "2026-12-01T10:00:00Z",
    updated_at: "2026-12-01T10:00:00Z", revision_count: 1, missing_fields: [], ...over,
  };
}

/** A command whose answers the test releases by hand, in any order. */
function held(command: string) {
  const pending: { args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  answer(command, (args: Record<string, unknown>) => new Promise((resolve, reject) => pending.push({ args, resolve, reject })));
  return pending;
}

beforeEach(() => resetFakeBridge());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("sequenced list and search", () => {
  it("drops a late list answer of an older filter", async () => {
    const pending = held("list_documents");
    const { result, rerender } = renderHook(({ filter }) => useDocumentList("a1", filter, vi.fn()), {
      initialProps: { filter: "all" },
    });
    rerender({ filter: "c1" });
    await act(async () => pending[1].resolve([item("new", "Del caso")]));
    await act(async () => pending[0].resolve([item("old", "De todos")]));
    expect(result.current.documents.map((d) => d.id)).toEqual(["new"]);
  });

  it("waits for a pause, asks once for the last text, drops older answers and clears hits on failure", async () => {
    vi.useFakeTimers();
    const pending = held("search_documents");
    const docs: DocumentListItem[] = [];
    const { result, rerender } = renderHook(({ query }) => useContentSearch("a1", "all", query, docs), {
      initialProps: { query: "con" },
    });
    rerender({ query: "contrato" });
    await act(async () => vi.advanceTimersByTime(SEARCH_DELAY_MS - 1));
    expect(pending).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(pending.map((p) => p.args.query)).toEqual(["contrato"]);

    rerender({ query: "contrato de" });
    await act(async () => vi.advanceTimersByTime(SEARCH_DELAY_MS));
    await act(async () => pending[1].resolve(["d2"]));
    await act(async () => pending[0].resolve(["d1"]));
    expect([...(result.current ?? [])]).toEqual(["d2"]);

    rerender({ query: "contrato del" });
    await act(async () => vi.advanceTimersByTime(SEARCH_DELAY_MS));
    await act(async () => pending[2].reject({ code: "database" }));
    expect(result.current).toBeNull();

    rerender({ query: "   " });
    await act(async () => vi.advanceTimersByTime(SEARCH_DELAY_MS * 2));
    expect(pending).toHaveLength(3);
  });

  it("shows title matches at once, content hits as they come, and filters and sorts", () => {
    const now = new Date("2026-12-14T12:00:00Z");
    const docs = [
      item("a", "Contrató de servicios", { updated_at: "2026-12-07T12:00:00Z", missing_fields: ["Ciudad"] }),
      item("b", "Poder especial", { updated_at: "2026-11-01T00:00:00Z" }),
      item("c", "Acuerdo 10", { updated_at: "not a date" }),
      item("d", "Acuerdo 9", { updated_at: "2025-06-01T00:00:00Z" }),
    ];
    const ids = (rows: DocumentListItem[]) => rows.map((d) => d.id);
    expect(ids(visibleDocuments(docs, "contrato", null, "any", "any", "recent", "es", now))).toEqual(["a"]);
    expect(ids(visibleDocuments(docs, "contrato", new Set(["b"]), "any", "any", "recent", "es", now))).toEqual(["a", "b"]);
    expect(ids(visibleDocuments(docs, "", null, "missing", "any", "recent", "es", now))).toEqual(["a"]);
    expect(ids(visibleDocuments(docs, "", null, "complete", "any", "recent", "es", now))).toEqual(["b", "c", "d"]);
    expect(ids(visibleDocuments(docs, "", null, "any", "7d", "recent", "es", now))).toEqual(["a"]);
    expect(ids(visibleDocuments(docs, "", null, "any", "any", "title", "es", now))).toEqual(["d", "c", "a", "b"]);
    expect(ids(visibleDocuments(docs, "", null, "any", "any", "oldest", "es", now))).toEqual(["c", "d", "b", "a"]);
    // fields not known yet (a document still being prepared) are neither missing nor complete
    const withUnknown = [...docs, item("e", "Escrito", { missing_fields: null })];
    expect(ids(visibleDocuments(withUnknown, "", null, "missing", "any", "recent", "es", now))).toEqual(["a"]);
    expect(ids(visibleDocuments(withUnknown, "", null, "complete", "any", "recent", "es", now))).toEqual(["b", "c", "d"]);
    expect(ids(visibleDocuments(withUnknown, "", null, "any", "any", "recent", "es", now))).toContain("e");
  });
});

const archive: Archive = {
  archive: {
    id: "a1", kind: "person", display_name: "Ana Ruiz", reference: "R-1", status: "active",
    created_at: "2026-01-01T00:00:00Z", updated_at: "2026-01-01T00:00:00Z",
  },
  person: null,
  entity: null,
};

const caseRow: Case = {
  id: "c1", archive_id: "a1", number: 1, title: "Cobro", reference: "KL-5", description: null, status: "open",
  opened_on: "2026-01-01", closed_on: null, created_at: "2026-01-01T00:00:00Z", updated_at: "2026-01-01T00:00:00Z",
  note_count: 0, document_count: 0,
};

describe("documents tab", () => {
  it("creates a document from a built-in in the chosen case with its fields filled and opens it", async () => {
    answer("list_documents", []);
    answer("list_templates", []);
    answer("field_memory", { "custom.city": "Ponce" });
    answer("list_field_defaults", []);
    answer("create_document", (args: Record<string, unknown>) => ({
      id: "d9", archive_id: "a1", case_id: args.caseId, title: args.title, template_ref: args.templateRef,
      body_json: args.bodyJson, created_at: "2026-12-01T10:00:00Z", updated_at: "2026-12-01T10:00:00Z", revision_count: 1,
    }));
    const onChanged = vi.fn();
    render(<DocumentsTab archive={archive} profile={null} caseFilter="c1" cases={[caseRow]} onChanged={onChanged} />);
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: /Nuevo documento/ })));
    await act(async () => fireEvent.click(await screen.findByText("Carta de requerimiento de pago")));
    const create = calls.find((call) => call.command === "create_document")!;
    expect(create.args).toMatchObject({
      archiveId: "a1", caseId: "c1", title: "Carta de requerimiento de pago — Ana Ruiz", templateRef: "builtin:demand-es",
    });
    const text = String(create.args.bodyJson);
    expect(text).toContain('"key":"archive.reference","label":"Núm. de caso","value":"KL-5"');
    expect(text).toContain('"key":"custom.city","label":"Ciudad","value":"Ponce"');
    expect(await screen.findByRole("textbox", { name: "Título del documento" })).toHaveValue(
      "Carta de requerimiento de pago — Ana Ruiz",
    );
    expect(onChanged).toHaveBeenCalled();
  });

  it.each([
    ["an English built-in", "Demand letter for payment", /"key":"date\.today","label":"Today's date","value":"[A-Z][a-z]+ \d{1,2}, \d{4}"/],
    ["an own English template", "My letter", /"key":"date\.today","label":"Today's date","value":"[A-Z][a-z]+ \d{1,2}, \d{4}"/],
    ["a Spanish built-in", "Carta de requerimiento de pago", /"key":"date\.today","label":"Fecha de hoy","value":"\d{1,2} de [a-z]+ de \d{4}"/],
  ])("fills today's date from a Spanish interface in the language of %s", async (_, cardName, date) => {
    answer("list_documents", []);
    answer("list_templates", [
      {
        id: "t-en", category: "letters", locale: "en", name: "My letter", description: null, based_on: null,
        updated_at: "2026-12-01T10:00:00Z",
        body_json: JSON.stringify({
          type: "doc",
          content: [
            { type: "paragraph", content: [{ type: "placeholder", attrs: { key: "date.today", label: "Today's date", value: "" } }] },
          ],
        }),
      },
    ]);
    answer("field_memory", {});
    answer("list_field_defaults", []);
    answer("create_document", (args: Record<string, unknown>) => ({
      id: "d9", archive_id: "a1", case_id: args.caseId, title: args.title, template_ref: args.templateRef,
      body_json: args.bodyJson, created_at: "2026-12-01T10:00:00Z", updated_at: "2026-12-01T10:00:00Z", revision_count: 1,
    }));
    render(<DocumentsTab archive={archive} profile={null} caseFilter="all" cases={[caseRow]} onChanged={vi.fn()} />);
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: /Nuevo documento/ })));
    await act(async () => fireEvent.click(document.querySelector<HTMLElement>("[data-check='other-language']")!));
    await act(async () => fireEvent.click(await screen.findByText(cardName)));
    const create = calls.find((call) => call.command === "create_document")!;
    expect(String(create.args.bodyJson)).toMatch(date);
  });

  it("says so for an own template the editor cannot read, and makes no blank document of it", async () => {
    answer("list_documents", []);
    answer("list_templates", [
      {
        id: "t1", category: "letters", locale: "es", name: "Plantilla rara", description: null, based_on: null,
        updated_at: "2026-12-01T10:00:00Z", body_json: JSON.stringify({ type: "doc", content: [{ type: "table" }] }),
      },
    ]);
    render(<DocumentsTab archive={archive} profile={null} caseFilter="all" cases={[caseRow]} onChanged={vi.fn()} />);
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: /Nuevo documento/ })));
    const card = (await screen.findByText("Plantilla rara")).closest("button")!;
    expect(card).toBeDisabled();
    expect(card).toHaveTextContent("El editor no puede leer esta plantilla");
    await act(async () => fireEvent.click(card));
    expect(calls.some((call) => call.command === "create_document")).toBe(false);
  });

  it("offers import only inside a case and copies the chosen document there", async () => {
    answer("list_documents", (args: Record<string, unknown>) =>
      args.caseFilter === "all" ? [item("g1", "General doc"), item("x1", "Own doc", { case_id: "c1" })] : [],
    );
    answer("copy_document", {});
    const { rerender } = render(
      <DocumentsTab archive={archive} profile={null} caseFilter="all" cases={[caseRow]} onChanged={vi.fn()} />,
    );
    await act(async () => {});
    expect(screen.queryByRole("button", { name: /Importar de otro caso/ })).toBeNull();
    rerender(<DocumentsTab archive={archive} profile={null} caseFilter="c1" cases={[caseRow]} onChanged={vi.fn()} />);
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: /Importar de otro caso/ })));
    expect(await screen.findByText("General doc")).toBeInTheDocument();
    expect(screen.queryByText("Own doc")).toBeNull();
    await act(async () => fireEvent.click(screen.getByText("General doc")));
    expect(calls.find((call) => call.command === "copy_document")!.args).toEqual({ id: "g1", caseId: "c1" });
    expect(screen.getByText("Se importó «General doc».")).toBeInTheDocument();
    expect(commandNames().filter((name) => name === "list_documents").length).toBeGreaterThanOrEqual(3);
  });

  it("moves a document to another place, and deletes one only after the confirmation", async () => {
    answer("list_documents", [item("d1", "Contrato", { case_id: "c1" })]);
    answer("move_document", {});
    answer("delete_document", null);
    render(<DocumentsTab archive={archive} profile={null} caseFilter="all" cases={[caseRow]} onChanged={vi.fn()} />);
    await screen.findByText("Contrato");
    fireEvent.click(screen.getByRole("button", { name: "Mover o copiar a otro caso" }));
    expect(document.querySelector('[data-move-copy="move"][data-target="c1"]')).toBeNull();
    await act(async () => fireEvent.click(document.querySelector('[data-move-copy="move"][data-target="general"]')!));
    expect(calls.find((call) => call.command === "move_document")!.args).toEqual({ id: "d1", caseId: null });
    expect(screen.getByText("«Contrato» se movió a General.")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Eliminar" }));
    expect(commandNames()).not.toContain("delete_document");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sí, eliminar" })));
    expect(calls.find((call) => call.command === "delete_document")!.args).toEqual({ id: "d1" });
  });

  it("keeps its rows while the list is loaded again after a move; only another filter starts empty", async () => {
    const lists = held("list_documents");
    answer("move_document", {});
    const onChanged = vi.fn();
    const { rerender } = render(
      <DocumentsTab archive={archive} profile={null} caseFilter="all" cases={[caseRow]} onChanged={onChanged} />,
    );
    await act(async () => lists[0].resolve([item("d1", "Contrato", { case_id: "c1" })]));
    fireEvent.click(screen.getByRole("button", { name: "Mover o copiar a otro caso" }));
    await act(async () => fireEvent.click(document.querySelector('[data-move-copy="move"][data-target="general"]')!));
    expect(lists).toHaveLength(2);
    expect(screen.getByText("Contrato")).toBeInTheDocument();
    expect(onChanged).not.toHaveBeenCalled();
    await act(async () => lists[1].resolve([item("d1", "Contrato")]));
    expect(onChanged).toHaveBeenCalledTimes(1);

    rerender(<DocumentsTab archive={archive} profile={null} caseFilter="c1" cases={[caseRow]} onChanged={onChanged} />);
    expect(screen.queryByText("Contrato")).toBeNull();
  });

  it("tells how far the search is prepared after an unlock, in the interface's language, until it is done", async () => {
    answer("list_documents", [item("d1", "Contrato")]);
    const { unmount } = render(
      <DocumentsTab archive={archive} profile={null} caseFilter="all" cases={[caseRow]} onChanged={vi.fn()} />,
    );
    await act(async () => {});
    const line = () => document.querySelector("[data-documents-preparing]");
    expect(line()).toBeNull();

    act(() => emit("documents-preparing", { done: 1200, total: 50000 }));
    expect(screen.getByRole("status")).toHaveTextContent(
      "Preparando la búsqueda: 1,200 de 50,000 documentos. Hasta que termine, puede que la búsqueda no encuentre todos.",
    );
    await act(async () => i18n.changeLanguage("en"));
    try {
      expect(line()).toHaveTextContent("Preparing search: 1,200 of 50,000 documents.");
      // a payload that is not progress changes nothing
      act(() => emit("documents-preparing", { done: "x", total: 50000 }));
      expect(line()).toHaveTextContent("1,200 of 50,000");
      act(() => emit("documents-preparing", { done: 50000, total: 50000 }));
      expect(line()).toBeNull();
    } finally {
      await act(async () => i18n.changeLanguage("es"));
    }
    unmount();
    expect(listenerCount("documents-preparing")).toBe(0);
  });

  it("shows fields not known yet as being checked, in both languages, and lists again once the preparation is over", async () => {
    const lists = held("list_documents");
    render(<DocumentsTab archive={archive} profile={null} caseFilter="all" cases={[caseRow]} onChanged={vi.fn()} />);
    act(() => emit("documents-preparing", { done: 1, total: 2 }));
    await act(async () => lists[0].resolve([item("d1", "Contrato"), item("d2", "Poder", { missing_fields: null })]));
    const pending = () => document.querySelectorAll("[data-fields-pending]");
    expect(pending()).toHaveLength(1);
    expect(pending()[0]).toHaveTextContent("Revisando campos…");
    await act(async () => i18n.changeLanguage("en"));
    try {
      expect(pending()[0]).toHaveTextContent("Checking fields…");
    } finally {
      await act(async () => i18n.changeLanguage("es"));
    }
    expect(lists).toHaveLength(1);
    act(() => emit("documents-preparing", { done: 2, total: 2 }));
    expect(lists).toHaveLength(2);
    await act(async () => lists[1].resolve([item("d1", "Contrato"), item("d2", "Poder", { missing_fields: ["Ciudad"] })]));
    expect(pending()).toHaveLength(0);
    expect(document.querySelectorAll('[data-missing="1"]')).toHaveLength(1);
  });

  it("searches again at the end of each preparation, also one whose start it did not hear", async () => {
    vi.useFakeTimers();
    answer("list_documents", [item("d1", "Contrato"), item("d2", "Poder")]);
    const pending = held("search_documents");
    render(<DocumentsTab archive={archive} profile={null} caseFilter="all" cases={[caseRow]} onChanged={vi.fn()} />);
    await act(async () => {});
    fireEvent.change(screen.getByPlaceholderText("Buscar por título o en el texto de los documentos…"), { target: { value: "renta" } });
    await act(async () => vi.advanceTimersByTime(SEARCH_DELAY_MS));
    expect(pending).toHaveLength(1);
    // Matched by what was ready: d1's text was still being prepared.
    await act(async () => pending[0].resolve(["d2"]));
    const shown = () => [...document.querySelectorAll("[data-documents-list] li")].map((row) => row.textContent);
    expect(shown()).toHaveLength(1);

    // The backend tells how far it is (its start came before the tab listened), then the end.
    act(() => emit("documents-preparing", { done: 1, total: 2 }));
    expect(document.querySelector("[data-documents-preparing]")).toHaveTextContent("1 de 2");
    await act(async () => vi.advanceTimersByTime(SEARCH_DELAY_MS));
    expect(pending).toHaveLength(1);
    act(() => emit("documents-preparing", { done: 2, total: 2 }));
    expect(document.querySelector("[data-documents-preparing]")).toBeNull();
    await act(async () => vi.advanceTimersByTime(SEARCH_DELAY_MS));
    expect(pending).toHaveLength(2);
    await act(async () => pending[1].resolve(["d1", "d2"]));
    expect(shown()).toHaveLength(2);

    // An end heard with no start before it asks again all the same.
    act(() => emit("documents-preparing", { done: 3, total: 3 }));
    await act(async () => vi.advanceTimersByTime(SEARCH_DELAY_MS));
    expect(pending).toHaveLength(3);
  });
});
