// Leaving a tab of an open client loses nothing typed: the document being written is saved first
// (and stays open when the save fails), and what is typed in the other tabs is there again when
// the tab comes back, until it is saved or given up, and never in another client.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);
vi.mock("../attachments/pdfjs", async (original) => ({
  ...(await original<typeof import("../attachments/pdfjs")>()),
  preparePdf: vi.fn(),
}));

import type { Annotation, Attachment, Document, DocumentListItem } from "../api";
import { discardPrompt, expectAskedBeforeDiscard, expectClosedAtOnce } from "../app/testing/discard";
import { answer, calls, commandError, emit, resetFakeBridge } from "../app/testing/fakeBridge";
import { AttachmentsTab } from "../attachments/AttachmentsTab";
import { DocumentsTab } from "../documents/DocumentsTab";
import { resetCloseRegistryForTests } from "../frame/closeRegistry";
import { LeaveQuestion } from "../frame/discardGuard";
import { ArchiveView, type ArchiveViewSlots } from "./ArchiveView";
import type { Archive, Note } from "./types";

const slots: ArchiveViewSlots = {
  documents: DocumentsTab,
  attachments: AttachmentsTab,
  useAttachmentImport: () => ({ attach: async () => [], dialog: null }),
};
const sent = (command: string) => calls.filter((c) => c.command === command).map((c) => c.args);
const field = (selector: string) => document.querySelector<HTMLInputElement | HTMLTextAreaElement>(selector);
const click = (selector: string) => fireEvent.click(document.querySelector(selector) as HTMLElement);
const type = (selector: string, text: string) => fireEvent.change(field(selector)!, { target: { value: text } });
const tabShown = () => document.querySelector("[data-archive-tab]")?.getAttribute("data-archive-tab");

const stamp = "2026-12-01T10:00:00Z";

function client(id: string, name: string): Archive {
  return {
    archive: { id, kind: "person", display_name: name, reference: null, status: "active", created_at: stamp, updated_at: stamp },
    person: null,
    entity: null,
  };
}

const note: Note = { id: "n1", archive_id: "a1", case_id: null, body: "Llamó el juzgado", created_at: stamp, updated_at: stamp, revision_count: 1 };
const file: Attachment = {
  id: "f1", archive_id: "a1", case_id: null, kind: "other", filename: "acta.bin", mime: "application/octet-stream",
  size: 10, blake3: "00", created_at: stamp, annotation_count: 1, preview: null,
};
const annotation: Annotation = {
  id: "an1", attachment_id: "f1", anchor: { type: "file" }, body: "Firmada", created_at: stamp, updated_at: stamp, revision_count: 1,
};
const listed: DocumentListItem = {
  id: "d1", case_id: null, title: "Poder — Ana", template_ref: null, created_at: stamp, updated_at: stamp,
  revision_count: 1, missing_fields: [],
};
const paragraph = JSON.stringify({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Yo, Ana." }] }] });
const letter: Document = {
  id: "d1", archive_id: "a1", case_id: null, title: "Poder — Ana", template_ref: null, body_json: paragraph,
  created_at: stamp, updated_at: stamp, revision_count: 1,
};

function backend() {
  answer("get_archive", (args: Record<string, unknown>) => client(String(args.id), args.id === "a1" ? "Ana García" : "Luis Pérez"));
  answer("archive_photo", null);
  answer("list_cases", []);
  answer("list_notes", (args: Record<string, unknown>) => (args.archiveId === "a1" ? [note] : []));
  answer("list_documents", [listed]);
  answer("get_document", letter);
  answer("list_attachments", (args: Record<string, unknown>) => (args.archiveId === "a1" ? [file] : []));
  answer("list_annotations", [annotation]);
}

function session(archiveId: string) {
  return { session: { id: `s-${archiveId}`, archive_id: archiveId, opened_at: stamp }, archive_name: archiveId };
}

function showClient(archiveId = "a1", onRequestClose = vi.fn()) {
  return render(
    <>
      <ArchiveView open={session(archiveId)} profile={null} onCaseChange={() => {}} onRequestClose={onRequestClose} slots={slots} />
      <LeaveQuestion />
    </>,
  );
}

async function goTo(tab: "notes" | "documents" | "attachments" | "details") {
  const names = { notes: "Notas", documents: "Documentos", attachments: "Adjuntos", details: "Datos" };
  await act(async () => fireEvent.click(screen.getByRole("tab", { name: new RegExp(names[tab]) })));
  await waitFor(() => expect(tabShown()).toBe(tab));
}

beforeEach(() => {
  resetFakeBridge();
  resetCloseRegistryForTests();
  backend();
});
afterEach(() => vi.restoreAllMocks());

describe("the document being written, when its tab is left", () => {
  async function openLetter() {
    showClient();
    await screen.findByRole("heading", { level: 1, name: "Ana García" });
    await goTo("documents");
    await act(async () => fireEvent.click(await screen.findByText("Poder — Ana")));
    await waitFor(() => expect(field("[data-document-title]")).not.toBeNull());
    type("[data-document-title]", "Poder especial — Ana");
  }

  const ways: [string, "notes" | "details" | "attachments", () => void][] = [
    ["another tab", "notes", () => fireEvent.click(screen.getByRole("tab", { name: /Notas/ }))],
    ["the client's photo", "details", () => click('[data-action="header-photo"]')],
    ["files dropped on the window", "attachments", () => emit("files-dropped", { token: 1, names: ["a.pdf"] })],
  ];

  it.each(ways)("is saved before %s is shown", async (_way, next, leave) => {
    answer("update_document", (args: Record<string, unknown>) => ({ ...letter, title: String(args.title), revision_count: 2 }));
    await openLetter();
    await act(async () => leave());
    await waitFor(() => expect(tabShown()).toBe(next));
    expect(sent("update_document")).toEqual([{ id: "d1", title: "Poder especial — Ana", bodyJson: expect.any(String) }]);
    expect(JSON.parse(String(sent("update_document")[0].bodyJson))).toMatchObject({ content: [{ content: [{ text: "Yo, Ana." }] }] });
  });

  it.each(ways)("stays open with what was typed and says why, when the save before %s fails", async (_way, _next, leave) => {
    answer("update_document", () => {
      throw commandError("database");
    });
    await openLetter();
    await act(async () => leave());
    await waitFor(() => expect(document.querySelector('[data-document-msg="error"]')).not.toBeNull());
    expect(tabShown()).toBe("documents");
    expect(field("[data-document-title]")!.value).toBe("Poder especial — Ana");
  });

  it("a document left without a change writes nothing", async () => {
    showClient();
    await goTo("documents");
    await act(async () => fireEvent.click(await screen.findByText("Poder — Ana")));
    await waitFor(() => expect(field("[data-document-title]")).not.toBeNull());
    await goTo("notes");
    expect(sent("update_document")).toEqual([]);
  });
});

/** A screen of the client with something typed in it: where, how to open it and give it up or save it. */
interface Typed {
  tab: "notes" | "details" | "attachments";
  /** The field typed into, and what it holds before. */
  input: string;
  before: string;
  /** What opens the field once the tab is shown. */
  open: string[];
  save: { action: string; command: string; answer: unknown };
  /** The field's value when the tab comes back after the save; null when the field is closed. */
  afterSave: string | null;
  giveUp: string | null;
}

const screens: [string, Typed][] = [
  ["a new note", {
    tab: "notes", input: 'textarea[name="note-composer"]', before: "", open: [],
    save: { action: "add-note", command: "create_note", answer: note }, afterSave: "", giveUp: null,
  }],
  ["a note being edited", {
    tab: "notes", input: 'textarea[name="note-draft"]', before: note.body, open: ['[data-action="edit-note"]'],
    save: { action: "save-note", command: "update_note", answer: note }, afterSave: null, giveUp: "Cancelar",
  }],
  ["the details form", {
    tab: "details", input: 'input[name="display_name"]', before: "Ana García", open: [],
    save: { action: "save-details", command: "update_archive", answer: client("a1", "Ana García") },
    // the form shows what the record holds (here the store's answer), not the text kept
    afterSave: "Ana García", giveUp: null,
  }],
  ["a new note on a file", {
    tab: "attachments", input: 'textarea[name="annotation-body"]', before: "",
    open: ['[data-action="open-attachment"]', '[data-action="general-note"]'],
    save: { action: "save-annotation", command: "create_annotation", answer: annotation }, afterSave: null,
    giveUp: '[data-action="cancel-annotation"]',
  }],
  ["a note on a file being edited", {
    tab: "attachments", input: 'textarea[name="annotation-edit"]', before: annotation.body,
    open: ['[data-action="open-attachment"]', '[data-action="edit-annotation"]'],
    save: { action: "save-edit", command: "update_annotation", answer: annotation }, afterSave: null,
    giveUp: '[data-action="cancel-edit"]',
  }],
];

describe("what is typed in a tab of the client", () => {
  const elsewhere = (tab: Typed["tab"]) => (tab === "notes" ? "details" : "notes");

  async function typeIn(screenCase: Typed, text: string) {
    await screen.findByRole("heading", { level: 1, name: "Ana García" });
    if (screenCase.tab !== "notes") await goTo(screenCase.tab);
    for (const selector of screenCase.open) {
      await waitFor(() => expect(document.querySelector(selector)).not.toBeNull());
      click(selector);
    }
    await waitFor(() => expect(field(screenCase.input)).not.toBeNull());
    type(screenCase.input, text);
  }

  async function leaveAndComeBack(tab: Typed["tab"]) {
    await goTo(elsewhere(tab));
    await goTo(tab);
  }

  async function giveUp(screenCase: Typed) {
    if (screenCase.giveUp === null) return;
    const cancel = screenCase.giveUp.startsWith("[")
      ? (document.querySelector(screenCase.giveUp) as HTMLElement)
      : screen.getByRole("button", { name: screenCase.giveUp });
    fireEvent.click(cancel);
  }

  it.each(screens)("%s is there again when its tab comes back", async (_name, screenCase) => {
    showClient();
    await typeIn(screenCase, "Escrito a medias");
    await leaveAndComeBack(screenCase.tab);
    await waitFor(() => expect(field(screenCase.input)?.value).toBe("Escrito a medias"));
  });

  it.each(screens)("%s is gone once saved", async (_name, screenCase) => {
    answer(screenCase.save.command, screenCase.save.answer);
    showClient();
    await typeIn(screenCase, "Escrito y guardado");
    await act(async () => click(`[data-action="${screenCase.save.action}"]`));
    await waitFor(() => expect(sent(screenCase.save.command)).toHaveLength(1));
    await leaveAndComeBack(screenCase.tab);
    if (screenCase.tab === "attachments") await waitFor(() => expect(document.querySelector("[data-annotations-panel]")).not.toBeNull());
    expect(field(screenCase.input)?.value ?? null).toBe(screenCase.afterSave);
  });

  // Cancel asks as every dialog's Cancel does: keeping on editing keeps the text, discarding
  // gives it up for good; with nothing changed it closes at once.
  it.each(screens.filter(([, s]) => s.giveUp !== null))("%s is asked about on Cancel and gone once given up", async (_name, screenCase) => {
    showClient();
    await typeIn(screenCase, "Escrito y dejado");
    await giveUp(screenCase);
    expect(discardPrompt()).toHaveTextContent("Se perderá lo que escribió en esta nota.");
    fireEvent.click(screen.getByRole("button", { name: "Seguir editando" }));
    expect(discardPrompt()).toBeNull();
    expect(field(screenCase.input)?.value).toBe("Escrito y dejado");
    await giveUp(screenCase);
    fireEvent.click(screen.getByRole("button", { name: "Descartar" }));
    expect(discardPrompt()).toBeNull();
    expect(field(screenCase.input)).toBeNull();
    await leaveAndComeBack(screenCase.tab);
    expect(field(screenCase.input)).toBeNull();
  });

  it.each(screens.filter(([, s]) => s.giveUp !== null))("%s with nothing changed closes on Cancel at once", async (_name, screenCase) => {
    showClient();
    await typeIn(screenCase, screenCase.before);
    await giveUp(screenCase);
    expect(discardPrompt()).toBeNull();
    expect(field(screenCase.input)).toBeNull();
  });

  // Escape in the text is the editor's Cancel, and reaches nothing around it (a dialog would
  // close). Kept on, focus is back in the text with the caret where it was, however the
  // question was asked: from the keyboard or by a press on Cancel.
  const escapeIn = (screenCase: Typed) => fireEvent.keyDown(field(screenCase.input)!, { key: "Escape" });
  const pressCancel = (screenCase: Typed) => {
    const cancel = document.querySelector<HTMLElement>(screenCase.giveUp!) ?? screen.getByRole("button", { name: screenCase.giveUp! });
    fireEvent.mouseDown(cancel);
    cancel.focus();
    fireEvent.click(cancel);
  };
  const editors = screens.filter(([, s]) => s.giveUp !== null);
  const ways: [string, (screenCase: Typed) => void][] = [
    ["Escape in the text", escapeIn],
    ["a press on Cancel", pressCancel],
  ];
  it.each(editors.flatMap(([name, s]) => ways.map(([way, ask]) => [name, way, s, ask] as const)))(
    "%s: %s asks, and keeping on editing gives focus back to the text at its caret",
    async (_name, _way, screenCase, ask) => {
      const reachedWindow = vi.fn();
      const onWindowKey = (event: KeyboardEvent) => {
        if (event.key === "Escape") reachedWindow();
      };
      showClient();
      await typeIn(screenCase, "Escrito y dejado");
      const text = field(screenCase.input)!;
      text.focus();
      text.setSelectionRange(3, 7);
      window.addEventListener("keydown", onWindowKey);
      try {
        ask(screenCase);
        expect(reachedWindow).not.toHaveBeenCalled();
      } finally {
        window.removeEventListener("keydown", onWindowKey);
      }
      expect(discardPrompt()).toHaveTextContent("Se perderá lo que escribió en esta nota.");
      fireEvent.click(screen.getByRole("button", { name: "Seguir editando" }));
      expect(discardPrompt()).toBeNull();
      expect(document.activeElement).toBe(text);
      expect([text.selectionStart, text.selectionEnd]).toEqual([3, 7]);
      expect(text.value).toBe("Escrito y dejado");
      escapeIn(screenCase);
      fireEvent.click(screen.getByRole("button", { name: "Descartar" }));
      expect(field(screenCase.input)).toBeNull();
    },
  );

  it.each(editors)("%s takes focus into its text once opened", async (_name, screenCase) => {
    showClient();
    await screen.findByRole("heading", { level: 1, name: "Ana García" });
    if (screenCase.tab !== "notes") await goTo(screenCase.tab);
    for (const selector of screenCase.open) {
      const opener = await waitFor(() => {
        const found = document.querySelector<HTMLElement>(selector);
        expect(found).not.toBeNull();
        return found!;
      });
      opener.focus();
      fireEvent.click(opener);
    }
    await waitFor(() => expect(field(screenCase.input)).toHaveFocus());
  });

  // An edit begun by its Edit button and given up (at once, or after the question) gives focus
  // back to that button, where the keyboard was.
  it.each(editors.filter(([, s]) => s.open.at(-1)!.includes("edit")))("%s given up gives focus back to its Edit button", async (_name, screenCase) => {
    showClient();
    const edit = screenCase.open.at(-1)!;
    await typeIn(screenCase, screenCase.before);
    escapeIn(screenCase);
    expect(field(screenCase.input)).toBeNull();
    expect(document.querySelector(edit)).toHaveFocus();
    (document.querySelector(edit) as HTMLElement).focus();
    click(edit);
    type(screenCase.input, "Escrito y dejado");
    escapeIn(screenCase);
    fireEvent.click(screen.getByRole("button", { name: "Descartar" }));
    expect(field(screenCase.input)).toBeNull();
    expect(document.querySelector(edit)).toHaveFocus();
  });

  it.each(editors)("%s with nothing changed closes on Escape at once", async (_name, screenCase) => {
    showClient();
    await typeIn(screenCase, screenCase.before);
    escapeIn(screenCase);
    expect(discardPrompt()).toBeNull();
    expect(field(screenCase.input)).toBeNull();
  });

  it.each(screens)("%s does not follow into another client", async (_name, screenCase) => {
    const view = showClient("a1");
    await typeIn(screenCase, "Solo de Ana");
    await goTo(elsewhere(screenCase.tab));
    view.rerender(
      <>
        <ArchiveView open={session("a2")} profile={null} onCaseChange={() => {}} onRequestClose={() => {}} slots={slots} />
        <LeaveQuestion />
      </>,
    );
    await screen.findByRole("heading", { level: 1, name: "Luis Pérez" });
    if (screenCase.tab !== "notes") await goTo(screenCase.tab);
    await waitFor(() => expect(document.querySelector("[data-archive-tab]")).not.toBeNull());
    const shown = field(screenCase.input);
    expect(shown === null || shown.value !== "Solo de Ana").toBe(true);
  });

  const closeClient = () => click('[data-action="close-archive"]');

  it.each(screens)("%s not saved is asked about before the client is closed", async (_name, screenCase) => {
    const onRequestClose = vi.fn();
    showClient("a1", onRequestClose);
    await typeIn(screenCase, "Sin guardar");
    await goTo(elsewhere(screenCase.tab));
    closeClient();
    expect(discardPrompt()).toHaveTextContent("Se perderán las notas, los datos, las notas de archivos o la búsqueda que escribió");
    fireEvent.click(screen.getByRole("button", { name: "Seguir editando" }));
    expectAskedBeforeDiscard(closeClient, onRequestClose);
  });

  it.each(screens)("%s typed back to what it held closes the client without a question", async (_name, screenCase) => {
    const onRequestClose = vi.fn();
    showClient("a1", onRequestClose);
    await typeIn(screenCase, "Sin guardar");
    // typed back to what was there: nothing is lost by closing
    type(screenCase.input, screenCase.before);
    expectClosedAtOnce(closeClient, onRequestClose);
  });
});
