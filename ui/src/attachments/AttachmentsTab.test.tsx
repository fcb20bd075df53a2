import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);
vi.mock("./pdfjs", async (original) => ({ ...(await original<typeof import("./pdfjs")>()), preparePdf: vi.fn() }));

import type { Attachment, NameClash } from "../api";
import { answer, calls, commandError, resetFakeBridge } from "../app/testing/fakeBridge";
import { AttachmentsTab } from "./AttachmentsTab";
import { preparePdf } from "./pdfjs";

const sent = (command: string) => calls.filter((c) => c.command === command).map((c) => c.args);
const action = (name: string, root: ParentNode = document) => root.querySelector(`[data-action="${name}"]`) as HTMLElement;
const card = (name: string) => document.querySelector(`[data-attachment="${CSS.escape(name)}"]`) as HTMLElement | null;
const shownNames = () => [...document.querySelectorAll("[data-attachment]")].map((el) => el.getAttribute("data-attachment"));
const cases = [
  { id: "c1", number: 3, title: "Custodia" },
  { id: "c2", number: 4, title: "Desahucio" },
];

function file(id: string, extra: Partial<Attachment> = {}): Attachment {
  return {
    id, archive_id: "a1", case_id: null, kind: "pdf", filename: `${id}.pdf`, mime: "application/pdf", size: 2048,
    blake3: "00", created_at: "2026-05-01T12:00:00Z", annotation_count: 0, preview: null, ...extra,
  };
}

function clash(index: number, name: string): NameClash {
  return { index, name, existing_id: `old-${index}`, existing_name: name, existing_created_at: "2026-04-01T15:30:00Z" };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => resetFakeBridge());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function renderTab(props: Partial<Parameters<typeof AttachmentsTab>[0]> = {}) {
  const onChanged = vi.fn();
  const view = render(
    <AttachmentsTab archiveId="a1" caseFilter="all" cases={cases} refreshKey={0} onChanged={onChanged} {...props} />,
  );
  return { ...view, onChanged };
}

describe("attachments tab: list and search", () => {
  it("shows the case badge only under the filter all, and the note count", async () => {
    answer("list_attachments", [file("f1", { case_id: "c1", annotation_count: 2 })]);
    const { rerender } = renderTab();
    await waitFor(() => expect(card("f1.pdf")).not.toBeNull());
    expect(card("f1.pdf")).toHaveTextContent("#3 Custodia");
    expect(card("f1.pdf")!.querySelector("[data-note-count]")).toHaveTextContent("2");
    rerender(<AttachmentsTab archiveId="a1" caseFilter="c1" cases={cases} refreshKey={0} onChanged={() => {}} />);
    await waitFor(() => expect(sent("list_attachments")).toHaveLength(2));
    expect(card("f1.pdf")).not.toHaveTextContent("#3 Custodia");
  });

  it("shows file names as text, never as markup", async () => {
    answer("list_attachments", [file("f1", { filename: '<img src=x onerror="alert(1)">.pdf' })]);
    renderTab();
    await screen.findByText('<img src=x onerror="alert(1)">.pdf');
    expect(document.querySelector("img[onerror]")).toBeNull();
  });

  it("applies only the answer of the latest list load", async () => {
    const old = deferred<Attachment[]>();
    const fresh = deferred<Attachment[]>();
    answer("list_attachments", (args: Record<string, unknown>) => (args.caseFilter === "all" ? old.promise : fresh.promise));
    const { rerender } = renderTab();
    rerender(<AttachmentsTab archiveId="a1" caseFilter="c2" cases={cases} refreshKey={0} onChanged={() => {}} />);
    await act(async () => fresh.resolve([file("new")]));
    await act(async () => old.resolve([file("old")]));
    expect(shownNames()).toEqual(["new.pdf"]);
  });

  it("asks the backend search 250 ms after typing stops, and drops an answer overtaken by newer text", async () => {
    answer("list_attachments", [file("a", { filename: "uno.pdf" }), file("b", { filename: "dos.pdf" })]);
    const answers = new Map<string, ReturnType<typeof deferred<string[]>>>();
    answer("search_attachments", (args: Record<string, unknown>) => {
      const d = deferred<string[]>();
      answers.set(args.query as string, d);
      return d.promise;
    });
    renderTab();
    await waitFor(() => expect(shownNames()).toHaveLength(2));
    vi.useFakeTimers();
    const box = screen.getByPlaceholderText("Buscar por nombre o en las notas de los archivos…");
    fireEvent.change(box, { target: { value: "tes" } });
    act(() => vi.advanceTimersByTime(200));
    fireEvent.change(box, { target: { value: "testigo " } });
    act(() => vi.advanceTimersByTime(249));
    expect(sent("search_attachments")).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    // sent untrimmed, once for the resting text
    expect(sent("search_attachments")).toEqual([{ archiveId: "a1", caseFilter: "all", query: "testigo " }]);
    fireEvent.change(box, { target: { value: "perito" } });
    act(() => vi.advanceTimersByTime(250));
    vi.useRealTimers();
    await act(async () => answers.get("perito")!.resolve(["b"]));
    await act(async () => answers.get("testigo ")!.resolve(["a"]));
    expect(shownNames()).toEqual(["dos.pdf"]);
  });

  it("filters by group and shows the no-match card that clears everything", async () => {
    answer("list_attachments", [
      file("p", { filename: "escrito.pdf" }),
      file("c", { kind: "other", filename: "gastos.csv", preview: "csv" }),
    ]);
    renderTab();
    await waitFor(() => expect(shownNames()).toHaveLength(2));
    fireEvent.click(document.querySelector('[data-filters="files"]')!);
    fireEvent.click(document.querySelector('[data-filter="kind:document"]')!);
    expect(shownNames()).toEqual(["gastos.csv"]);
    expect(document.querySelector("[data-filters-active]")).toHaveTextContent("1");
    fireEvent.click(document.querySelector('[data-filter="with-notes"]')!);
    expect(document.querySelector("[data-no-matches]")).not.toBeNull();
    fireEvent.click(document.querySelector("[data-no-matches] button")!);
    expect(shownNames()).toHaveLength(2);
  });
});

describe("attachments tab: the PDF reader", () => {
  it("is prepared once the list is first shown, also when it holds no PDF yet", async () => {
    vi.mocked(preparePdf).mockClear();
    const listed = deferred<Attachment[]>();
    answer("list_attachments", () => listed.promise);
    renderTab();
    await waitFor(() => expect(sent("list_attachments")).toHaveLength(1));
    expect(preparePdf).not.toHaveBeenCalled();
    await act(async () => listed.resolve([]));
    await waitFor(() => expect(preparePdf).toHaveBeenCalledTimes(1));
  });
});

describe("attachments tab: attaching picked files", () => {
  it.each([
    ["all", null, "General"],
    ["general", null, "General"],
    ["c2", "c2", "#4 Desahucio"],
  ])("with the filter %s the files go to case %s and the dialog names %s", async (filter, caseId, place) => {
    answer("list_attachments", []);
    answer("pick_files", { token: 7, names: ["a.pdf", "b.pdf"] });
    answer("attachment_name_clashes", [clash(1, "b.pdf")]);
    answer("import_pending", [file("a")]);
    const { onChanged } = renderTab({ caseFilter: filter });
    fireEvent.click(action("attach-files"));
    const dialog = await waitFor(() => {
      const found = document.querySelector("[data-duplicate-dialog]");
      expect(found).not.toBeNull();
      return found as HTMLElement;
    });
    expect(dialog).toHaveTextContent(`Ya hay un archivo con este nombre en ${place}`);
    expect(sent("attachment_name_clashes")).toEqual([{ archiveId: "a1", caseId, names: ["a.pdf", "b.pdf"] }]);
    expect(action("duplicates-add-all")).toHaveTextContent("Adjuntar los 2 de todos modos");
    fireEvent.click(action("duplicates-skip"));
    await waitFor(() => expect(sent("import_pending")).toEqual([{ token: 7, archiveId: "a1", caseId, skip: [1] }]));
    await screen.findByText("Se adjuntó 1 archivo.");
    expect(document.querySelector("[data-duplicate-dialog]")).toBeNull();
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    expect(sent("list_attachments")).toHaveLength(2);
  });

  it("when every name clashes offers only cancel and add anyway; cancel imports nothing and clears the message", async () => {
    answer("list_attachments", []);
    answer("pick_files", { token: 3, names: ["a.pdf"] });
    answer("attachment_name_clashes", [clash(0, "a.pdf")]);
    const { onChanged } = renderTab();
    fireEvent.click(action("attach-files"));
    await waitFor(() => expect(document.querySelector("[data-duplicate-dialog]")).not.toBeNull());
    expect(document.querySelector('[data-duplicate="a.pdf"]')).toHaveTextContent("Ya está «a.pdf», adjuntado el");
    expect(action("duplicates-skip")).toBeNull();
    expect(action("attach-files")).toHaveAttribute("aria-disabled", "true");
    fireEvent.click(action("duplicates-cancel"));
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(sent("import_pending")).toEqual([]);
    expect(document.querySelector("[data-attachments-msg]")).toBeNull();
    expect(action("attach-files")).not.toHaveAttribute("aria-disabled");
  });

  it("no clashes: imports everything; an empty answer says nothing was added; a nothing-staged pick keeps the message", async () => {
    answer("list_attachments", []);
    answer("pick_files", { token: 1, names: ["a.pdf"] });
    answer("attachment_name_clashes", []);
    answer("import_pending", []);
    renderTab();
    fireEvent.click(action("attach-files"));
    await screen.findByText("No se adjuntó ningún archivo.");
    expect(sent("import_pending")).toEqual([{ token: 1, archiveId: "a1", caseId: null, skip: [] }]);
    answer("pick_files", null);
    fireEvent.click(action("attach-files"));
    await waitFor(() => expect(sent("pick_files")).toHaveLength(2));
    await waitFor(() => expect(action("attach-files")).not.toBeDisabled());
    expect(screen.getByText("No se adjuntó ningún archivo.")).toBeInTheDocument();
    expect(sent("attachment_name_clashes")).toHaveLength(1);
  });

  it("a failed import shows its error text", async () => {
    answer("list_attachments", []);
    answer("pick_files", { token: 1, names: ["a.pdf"] });
    answer("attachment_name_clashes", []);
    answer("import_pending", () => {
      throw commandError("no_open_session");
    });
    renderTab();
    fireEvent.click(action("attach-files"));
    await waitFor(() => expect(document.querySelector('[data-attachments-msg="error"]')).not.toBeNull());
  });
});

describe("attachments tab: move, copy and delete", () => {
  it("moves to another case with a message and reloads", async () => {
    answer("list_attachments", [file("f1", { case_id: "c1" })]);
    answer("move_attachment", file("f1", { case_id: "c2" }));
    renderTab();
    await waitFor(() => expect(card("f1.pdf")).not.toBeNull());
    fireEvent.click(card("f1.pdf")!.querySelector('button[title="Mover o copiar a otro caso"]')!);
    // moving offers general and every case but the current one
    const moves = [...document.querySelectorAll('[data-move-copy="move"]')].map((el) => el.getAttribute("data-target"));
    expect(moves).toEqual(["general", "c2"]);
    fireEvent.click(document.querySelector('[data-move-copy="move"][data-target="c2"]')!);
    await screen.findByText("«f1.pdf» se movió a #4 Desahucio.");
    expect(sent("move_attachment")).toEqual([{ id: "f1", caseId: "c2" }]);
    await waitFor(() => expect(sent("list_attachments")).toHaveLength(2));
  });

  it("asks before deleting, one card at a time; a failure keeps the question", async () => {
    answer("list_attachments", [file("f1"), file("f2")]);
    answer("delete_attachment", () => {
      throw commandError("no_open_session");
    });
    renderTab();
    await waitFor(() => expect(shownNames()).toHaveLength(2));
    fireEvent.click(action("delete-attachment", card("f1.pdf")!));
    fireEvent.click(action("delete-attachment", card("f2.pdf")!));
    expect(document.querySelectorAll("[data-delete-confirm]")).toHaveLength(1);
    expect(card("f2.pdf")).toHaveTextContent("¿Eliminar? Se conserva en el registro.");
    fireEvent.click(action("confirm-delete", card("f2.pdf")!));
    await waitFor(() => expect(document.querySelector('[data-attachments-msg="error"]')).not.toBeNull());
    expect(card("f2.pdf")!.querySelector("[data-delete-confirm]")).not.toBeNull();
    answer("delete_attachment", null);
    fireEvent.click(action("confirm-delete", card("f2.pdf")!));
    await waitFor(() => expect(document.querySelectorAll("[data-delete-confirm]")).toHaveLength(0));
    expect(sent("delete_attachment")).toEqual([{ id: "f2" }, { id: "f2" }]);
  });

  it("opens a card in the viewer and reloads the list on the way back", async () => {
    answer("list_attachments", [file("f1", { kind: "other", filename: "datos.bin" })]);
    answer("list_annotations", []);
    renderTab();
    await waitFor(() => expect(card("datos.bin")).not.toBeNull());
    fireEvent.click(action("open-attachment", card("datos.bin")!));
    expect(document.querySelector('[data-attachment-viewer="datos.bin"]')).not.toBeNull();
    fireEvent.click(document.querySelector("[data-back]")!);
    await waitFor(() => expect(sent("list_attachments")).toHaveLength(2));
    expect(card("datos.bin")).not.toBeNull();
  });
});
