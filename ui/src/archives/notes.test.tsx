import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { answer, calls, commandError, resetFakeBridge } from "../app/testing/fakeBridge";
import { expectEscapeAnswersNo } from "../app/testing/inlineQuestion";
import { KeptDraftsScope, typedIn, type KeptDrafts } from "../frame/keptDrafts";
import i18n from "../i18n";
import { NotesTab } from "./NotesTab";
import type { Note } from "./types";

const sent = (command: string) => calls.filter((c) => c.command === command).map((c) => c.args);
const action = (name: string, root: ParentNode = document) => root.querySelector(`[data-action="${name}"]`) as HTMLElement;
const cases = [{ id: "c1", number: 3, title: "Custodia" }];

function note(id: string, extra: Partial<Note> = {}): Note {
  return {
    id, archive_id: "a1", case_id: null, body: `texto ${id}`, created_at: "2026-05-01T12:00:00Z",
    updated_at: "2026-05-01T12:00:00Z", revision_count: 1, ...extra,
  };
}

beforeEach(() => resetFakeBridge());
afterEach(() => vi.restoreAllMocks());

describe("notes tab", () => {
  it.each([
    ["all", null],
    ["general", null],
    ["c1", "c1"],
  ])("with the filter %s a new note is sent with case %s, its text as typed", async (filter, caseId) => {
    answer("list_notes", []);
    answer("create_note", note("n1"));
    render(<NotesTab archiveId="a1" caseFilter={filter} cases={cases} />);
    await waitFor(() => expect(sent("list_notes")).toEqual([{ archiveId: "a1", caseFilter: filter }]));
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "  una nota\n" } });
    fireEvent.click(action("add-note"));
    await waitFor(() => expect(sent("list_notes")).toHaveLength(2));
    expect(sent("create_note")).toEqual([{ archiveId: "a1", caseId, body: "  una nota\n" }]);
    expect(screen.getByRole("textbox")).toHaveValue("");
  });

  it("blank text keeps saving disabled and Ctrl+Enter does nothing; with text Ctrl+Enter saves", async () => {
    answer("list_notes", []);
    answer("create_note", note("n1"));
    render(<NotesTab archiveId="a1" caseFilter="all" cases={cases} />);
    const box = screen.getByRole("textbox");
    fireEvent.change(box, { target: { value: " \n\t " } });
    expect(action("add-note")).toBeDisabled();
    fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
    fireEvent.change(box, { target: { value: "hola" } });
    fireEvent.keyDown(box, { key: "Enter", metaKey: true });
    await waitFor(() => expect(sent("create_note")).toHaveLength(1));
  });

  it("a failed save keeps the text and shows the error; the next attempt clears it first", async () => {
    answer("list_notes", []);
    answer("create_note", () => {
      throw commandError("no_open_session");
    });
    render(<NotesTab archiveId="a1" caseFilter="all" cases={cases} />);
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "hola" } });
    fireEvent.click(action("add-note"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Abra el archivo para hacer cambios.");
    expect(screen.getByRole("textbox")).toHaveValue("hola");
    answer("create_note", () => new Promise(() => {}));
    fireEvent.click(action("add-note"));
    await waitFor(() => expect(screen.queryByRole("alert")).not.toBeInTheDocument());
    expect(action("add-note")).toBeDisabled();
  });

  it.each([
    ["all", ["#3 Custodia", null, null]],
    ["general", [null, null, null]],
    ["c1", [null, null, null]],
  ])("with the filter %s the cards' case labels are %j", async (filter, labels) => {
    answer("list_notes", [note("n1", { case_id: "c1" }), note("n2", { case_id: "deleted" }), note("n3")]);
    render(<NotesTab archiveId="a1" caseFilter={filter} cases={cases} />);
    await waitFor(() => expect(document.querySelectorAll("[data-note]")).toHaveLength(3));
    const shown = [...document.querySelectorAll("[data-note]")].map(
      (card) => card.querySelector("[data-note-case]")?.textContent ?? null,
    );
    expect(shown).toEqual(labels);
  });

  it("says so when there are no notes", async () => {
    answer("list_notes", []);
    render(<NotesTab archiveId="a1" caseFilter="all" cases={[]} />);
    expect(await screen.findByText("Aún no hay notas en este archivo.")).toBeInTheDocument();
  });
});

describe("note card", () => {
  it("a note never edited shows its creation and no versions; an edited one lists its versions oldest first", async () => {
    answer("list_notes", [note("n1"), note("n2", { revision_count: 3, updated_at: "2026-05-03T12:00:00Z" })]);
    answer("note_revisions", [
      { id: "r1", note_id: "n2", session_id: "s", body: "primera", created_at: "2026-05-01T12:00:00Z" },
      { id: "r2", note_id: "n2", session_id: "s", body: "segunda", created_at: "2026-05-02T12:00:00Z" },
      { id: "r3", note_id: "n2", session_id: "s", body: "texto n2", created_at: "2026-05-03T12:00:00Z" },
    ]);
    render(<NotesTab archiveId="a1" caseFilter="all" cases={[]} />);
    await waitFor(() => expect(document.querySelectorAll("[data-note]")).toHaveLength(2));
    const [first, second] = [...document.querySelectorAll("[data-note]")] as HTMLElement[];
    expect(first).toHaveTextContent("Creada");
    expect(action("note-versions", first)).toBeNull();
    expect(second).toHaveTextContent("Editada");
    fireEvent.click(action("note-versions", second));
    await waitFor(() => expect(second.querySelectorAll("[data-note-versions] li")).toHaveLength(3));
    const headings = [...second.querySelectorAll("[data-note-versions] li")].map((li) => li.textContent);
    expect(headings[0]).toMatch(/^Versión 1 · .*primera$/);
    expect(headings[2]).toMatch(/^Versión 3 · .*texto n2$/);
    expect(action("note-versions", second)).toHaveTextContent("Ocultar versiones");
  });

  it("cancelling an edit restores the text; a saved edit reloads the list and leaves edit mode", async () => {
    let body = "antes";
    answer("list_notes", () => [note("n1", { body, updated_at: body === "antes" ? "2026-05-01T12:00:00Z" : "2026-05-02T12:00:00Z" })]);
    answer("update_note", (args: Record<string, unknown>) => {
      body = args.body as string;
      return null;
    });
    render(<NotesTab archiveId="a1" caseFilter="all" cases={[]} />);
    await screen.findByText("antes");
    fireEvent.click(action("edit-note"));
    expect(action("delete-note")).toBeNull();
    const draft = () => document.querySelector("textarea[name='note-draft']") as HTMLTextAreaElement;
    fireEvent.change(draft(), { target: { value: "otro" } });
    fireEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    fireEvent.click(screen.getByRole("button", { name: "Descartar" }));
    fireEvent.click(action("edit-note"));
    expect(draft()).toHaveValue("antes");
    fireEvent.change(draft(), { target: { value: "después" } });
    fireEvent.click(action("save-note"));
    await waitFor(() => expect(document.querySelector("[data-note-body]")).toHaveTextContent("después"));
    expect(draft()).toBeNull();
    expect(sent("update_note")).toEqual([{ noteId: "n1", body: "después" }]);
  });

  it("an edit gives what was typed to a window that can save no more only while it differs from the note", async () => {
    answer("list_notes", [note("n1", { body: "antes" })]);
    const drafts: KeptDrafts = new Map();
    render(
      <KeptDraftsScope drafts={drafts}>
        <NotesTab archiveId="a1" caseFilter="all" cases={[]} />
      </KeptDraftsScope>,
    );
    await screen.findByText("antes");
    fireEvent.click(action("edit-note"));
    const draft = () => document.querySelector("textarea[name='note-draft']") as HTMLTextAreaElement;
    fireEvent.change(draft(), { target: { value: "otro" } });
    expect(typedIn(drafts)).toEqual([{ place: { key: "takenFolder.noteEdit", values: { start: "antes" } }, text: "otro" }]);
    fireEvent.change(draft(), { target: { value: "antes" } });
    expect(typedIn(drafts)).toEqual([]);
  });

  it("No ends the delete confirmation without a call; Yes deletes and the note leaves the list", async () => {
    let notes = [note("n1")];
    answer("list_notes", () => notes);
    answer("delete_note", () => {
      notes = [];
      return null;
    });
    render(<NotesTab archiveId="a1" caseFilter="all" cases={[]} />);
    await screen.findByText("texto n1");
    fireEvent.click(action("delete-note"));
    fireEvent.click(screen.getByRole("button", { name: "No" }));
    expect(sent("delete_note")).toEqual([]);
    fireEvent.click(action("delete-note"));
    fireEvent.click(action("confirm-delete-note"));
    expect(await screen.findByText("Aún no hay notas en este archivo.")).toBeInTheDocument();
    expect(sent("delete_note")).toEqual([{ noteId: "n1" }]);
  });

  it.each(["es", "en"])("in %s the delete question takes focus to no; Escape answers no without a call", async (lang) => {
    await i18n.changeLanguage(lang);
    try {
      answer("list_notes", [note("n1")]);
      render(<NotesTab archiveId="a1" caseFilter="all" cases={[]} />);
      await screen.findByText("texto n1");
      expect(action("delete-note")).toHaveTextContent(i18n.t("notes.delete"));
      expectEscapeAnswersNo(() => action("delete-note"), () => action("confirm-delete-note"));
      expect(sent("delete_note")).toEqual([]);
    } finally {
      await i18n.changeLanguage("es");
    }
  });
});
