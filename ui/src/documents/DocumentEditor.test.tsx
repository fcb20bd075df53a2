import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { Editor } from "@tiptap/core";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import type { Document } from "../api";
import { registerSaveBeforeClose, resetCloseRegistryForTests, runSaveBeforeClose, typedWork } from "../frame/closeRegistry";
import { answer, calls, commandNames, fail, resetFakeBridge } from "../app/testing/fakeBridge";
import { LeaveQuestion } from "../frame/discardGuard";
import { DocumentEditor } from "./DocumentEditor";
import { customFieldKey, readableBody } from "./editor";
import { parseTemplateMarkup } from "./markup";

// A body written outside the editor (no alignment on the paragraphs), as a new document has.
const body = JSON.stringify({
  type: "doc",
  content: [
    {
      type: "paragraph",
      content: [
        { type: "text", text: "Yo, " },
        { type: "placeholder", attrs: { key: "client.name", label: "Nombre del cliente", value: "" } },
        { type: "text", text: " en " },
        { type: "placeholder", attrs: { key: "custom.city", label: "Ciudad", value: "" } },
        { type: "text", text: ", " },
        { type: "placeholder", attrs: { key: "client.name", label: "Nombre del cliente", value: "" } },
      ],
    },
  ],
});

function stored(over: Partial<Document> = {}): Document {
  return {
    id: "d1", archive_id: "a1", case_id: null, title: "Poder — Ana", template_ref: null, body_json: body,
    created_at: "2026-12-01T10:00:00Z", updated_at: "2026-12-01T10:00:00Z", revision_count: 1, ...over,
  };
}

function show(doc: Document = stored()) {
  const onBack = vi.fn();
  const onChanged = vi.fn();
  render(<DocumentEditor doc={doc} archive={null} profile={null} legalCase={null} onBack={onBack} onChanged={onChanged} />);
  return { onBack, onChanged };
}

const titleInput = () => screen.getByRole("textbox", { name: "Título del documento" });
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const updates = () => calls.filter((call) => call.command === "update_document");

beforeEach(() => {
  resetFakeBridge();
  resetCloseRegistryForTests();
});
afterEach(() => vi.restoreAllMocks());

describe("document editor", () => {
  it("opening and going back writes nothing, also for a body written outside the editor", async () => {
    const { onBack } = show();
    await screen.findByRole("textbox", { name: "Título del documento" });
    expect(button("Guardado ✓")).toHaveAttribute("aria-disabled", "true");
    await act(async () => fireEvent.click(button(/Documentos/)));
    expect(onBack).toHaveBeenCalledOnce();
    expect(commandNames()).toEqual([]);
  });

  it("writes nothing for a cursor move in a body that does not end in a paragraph", async () => {
    // As a document from another computer may be: the editor adds a paragraph after the list on
    // its first step, and that alone is no change of the lawyer's.
    const endsInList = JSON.stringify({
      type: "doc",
      content: [
        { type: "paragraph", content: [{ type: "text", text: "Puntos:" }] },
        { type: "bulletList", content: [{ type: "listItem", content: [{ type: "paragraph", content: [{ type: "text", text: "uno" }] }] }] },
      ],
    });
    const { onBack } = show(stored({ body_json: endsInList }));
    await screen.findByRole("textbox", { name: "Título del documento" });
    const editor = (document.querySelector(".ProseMirror") as HTMLElement & { editor: Editor }).editor;
    act(() => {
      editor.commands.setTextSelection(3);
    });
    expect(editor.getJSON().content?.at(-1)?.type).toBe("paragraph");
    expect(button("Guardado ✓")).toHaveAttribute("aria-disabled", "true");
    await act(async () => fireEvent.click(button(/Documentos/)));
    expect(onBack).toHaveBeenCalledOnce();
    expect(updates()).toHaveLength(0);
  });

  it("saves a changed title with Ctrl+S and counts the answer as the saved copy", async () => {
    answer("update_document", (args: Record<string, unknown>) => stored({ title: String(args.title), revision_count: 2 }));
    const { onChanged } = show();
    fireEvent.change(await screen.findByRole("textbox", { name: "Título del documento" }), { target: { value: "Nuevo" } });
    expect(button("Guardar")).toBeEnabled();
    await act(async () => fireEvent.keyDown(window, { key: "S", ctrlKey: true }));
    expect(updates()).toHaveLength(1);
    expect(updates()[0].args).toMatchObject({ id: "d1", title: "Nuevo" });
    expect(onChanged).toHaveBeenCalledOnce();
    expect(screen.getByText("Documento guardado.")).toBeInTheDocument();
    expect(screen.getByText("2 versiones")).toBeInTheDocument();
    expect(button("Guardado ✓")).toHaveAttribute("aria-disabled", "true");
  });

  // Back is a way out as any other: a save that fails puts the frame's question; kept on, the
  // editor stays as typed; let go, it goes back to the list.
  it.each([
    ["keeps editing", "Seguir editando", false],
    ["leaves anyway", "Salir de todos modos", true],
  ])("asks when the save of Back fails, and %s", async (_how, answerName, left) => {
    fail("update_document", "database");
    const onBack = vi.fn();
    render(
      <>
        <DocumentEditor doc={stored()} archive={null} profile={null} legalCase={null} onBack={onBack} onChanged={vi.fn()} />
        <LeaveQuestion />
      </>,
    );
    fireEvent.change(await screen.findByRole("textbox", { name: "Título del documento" }), { target: { value: "Otro" } });
    await act(async () => fireEvent.click(button(/Documentos/)));
    const question = await screen.findByRole("dialog");
    expect(question).toHaveTextContent("Algunos cambios no se pudieron guardar");
    expect(question).toHaveTextContent("El documento «Otro»");
    expect(onBack).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(button(answerName)));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(onBack).toHaveBeenCalledTimes(left ? 1 : 0);
    expect(titleInput()).toHaveValue("Otro");
  });

  // Saved by keys on the button, whether the save goes through or fails, the button keeps focus:
  // never turned off under it (a control turned off drops focus to the view's first field).
  it.each([
    ["saved", null],
    ["failed", "database"],
  ])("keeps focus on Save when %s", async (_how, failure) => {
    if (failure) fail("update_document", failure);
    else answer("update_document", (args: Record<string, unknown>) => stored({ title: String(args.title), revision_count: 2 }));
    show();
    fireEvent.change(await screen.findByRole("textbox", { name: "Título del documento" }), { target: { value: "Otro" } });
    const save = button("Guardar");
    save.focus();
    const seen: boolean[] = [];
    const watch = new MutationObserver(() => seen.push(save.matches(":disabled")));
    watch.observe(save, { attributes: true });
    await act(async () => fireEvent.click(save));
    watch.disconnect();
    expect(updates()).toHaveLength(1);
    expect(seen).not.toContain(true);
    expect(save).not.toBeDisabled();
    expect(document.activeElement).toBe(save);
  });

  it("stays on the editor with the error when the save of Back fails, and stops a close", async () => {
    fail("update_document", "validation");
    const { onBack } = show();
    fireEvent.change(await screen.findByRole("textbox", { name: "Título del documento" }), { target: { value: "Otro" } });
    await act(async () => fireEvent.click(button(/Documentos/)));
    expect(onBack).not.toHaveBeenCalled();
    expect(document.querySelector("[data-document-msg='error']")).not.toBeNull();
    expect(titleInput()).toHaveValue("Otro");
    let closed = true;
    await act(async () => {
      closed = await runSaveBeforeClose();
    });
    expect(closed).toBe(false);
    expect(updates()).toHaveLength(2);
  });

  // What a window that can save no more shows of the document: nothing while it is as saved;
  // once typed in, the document as typed, under its title.
  it.each([
    ["of a client", { archive: { id: "a1", display_name: "Ana Pérez", reference: null }, person: null, entity: null }],
    ["without its client read", null],
  ])("gives the document %s as typed, and nothing while it is as saved", async (_what, archive) => {
    render(<DocumentEditor doc={stored()} archive={archive} profile={null} legalCase={null} onBack={vi.fn()} onChanged={vi.fn()} />);
    await screen.findByRole("textbox", { name: "Título del documento" });
    expect(typedWork()).toEqual([]);
    fireEvent.change(titleInput(), { target: { value: "Poder nuevo" } });
    const typed = typedWork();
    expect(typed).toHaveLength(1);
    const what = { key: "takenFolder.document", values: { title: "Poder nuevo" } };
    expect(typed[0].place).toEqual(
      archive ? { key: "takenFolder.inClient", values: { what, client: "Ana Pérez" } } : what,
    );
    expect(typed[0].text).toMatch(/^Poder nuevo\n\nYo, /);
  });

  describe("restoring a version", () => {
    const revision = (n: number, title: string) => ({
      id: `r${n}`, document_id: "d1", session_id: "s1", title, body_json: body, created_at: `2026-12-0${n}T10:00:00Z`,
    });
    // Typed first or not; whether the save of the typed text fails; what is sent, shown and left.
    it.each([
      ["with nothing typed, restores without a save", null, false, [], "Poder original", "Versión restaurada en el editor. Se guarda como una versión nueva"],
      ["over typed text, saves that text as a version first", "ChiVersion", false, ["ChiVersion"], "Poder original", "Lo que escribió se guardó como la versión 3."],
      ["over typed text whose save fails, restores nothing", "ChiVersion", true, ["ChiVersion"], "ChiVersion", "Revise los datos introducidos."],
    ])("%s", async (_name, typed, saveFails, saved, titleAfter, said) => {
      answer("document_revisions", [revision(1, "Poder original"), revision(2, "Poder — Ana")]);
      if (saveFails) fail("update_document", "validation");
      else answer("update_document", (args: Record<string, unknown>) => stored({ title: String(args.title), revision_count: 3 }));
      show(stored({ revision_count: 2 }));
      if (typed !== null) fireEvent.change(await screen.findByRole("textbox", { name: "Título del documento" }), { target: { value: typed } });
      fireEvent.click(await screen.findByText("2 versiones"));
      fireEvent.click(await screen.findByRole("button", { name: /Versión 1/ }));
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Restaurar esta versión" })));
      await waitFor(() => expect(document.querySelector("[data-document-msg]")).toHaveTextContent(said));
      expect(updates().map((call) => call.args.title)).toEqual(saved);
      expect(titleInput()).toHaveValue(titleAfter);
      expect(document.querySelector('[data-dialog="document-versions"]')).toBeNull();
    });
  });

  it("fills every field of a key from the panel and saves the filled body on a close", async () => {
    answer("update_document", (args: Record<string, unknown>) => stored({ body_json: String(args.bodyJson) }));
    show();
    const input = await screen.findByRole("textbox", { name: "Nombre del cliente" });
    expect(screen.getByText("2 campos sin completar")).toBeInTheDocument();
    fireEvent.change(input, { target: { value: "Ana Ruiz" } });
    expect(document.querySelectorAll(".field-filled")).toHaveLength(2);
    expect(screen.getByText("1 campo sin completar")).toBeInTheDocument();
    // only a custom field with a value offers to become a default
    expect(document.querySelector("[data-action='make-default']")).toBeNull();
    fireEvent.change(screen.getByRole("textbox", { name: "Ciudad" }), { target: { value: "Ponce" } });
    expect(document.querySelectorAll("[data-action='make-default']")).toHaveLength(1);
    await act(async () => {
      expect(await runSaveBeforeClose()).toBe(true);
    });
    const sent = JSON.parse(String(updates()[0].args.bodyJson));
    const values = sent.content[0].content.filter((n: { type: string }) => n.type === "placeholder").map((n: { attrs: { value: string } }) => n.attrs.value);
    expect(values).toEqual(["Ana Ruiz", "Ponce", "Ana Ruiz"]);
  });

  it("shows a field's value as text, never as markup", async () => {
    show();
    fireEvent.change(await screen.findByRole("textbox", { name: "Ciudad" }), { target: { value: "<img src=x onerror=alert(1)>" } });
    const city = document.querySelector("[data-field='custom.city']")!;
    expect(city.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(city.querySelector("img")).toBeNull();
  });

  it("opens a body it cannot read read-only and never writes it back", async () => {
    const unreadable = JSON.stringify({ type: "doc", content: [{ type: "table", content: [] }] });
    const { onBack } = show(stored({ body_json: unreadable }));
    await screen.findByText(/no puede leer/);
    fireEvent.change(titleInput(), { target: { value: "Otro" } });
    await act(async () => fireEvent.keyDown(window, { key: "s", ctrlKey: true }));
    await act(async () => {
      expect(await runSaveBeforeClose()).toBe(true);
    });
    await act(async () => fireEvent.click(button(/Documentos/)));
    expect(onBack).toHaveBeenCalledOnce();
    expect(updates()).toHaveLength(0);
  });

  it("saves before exporting and shows the written path; a cancelled export shows nothing new", async () => {
    answer("update_document", (args: Record<string, unknown>) => stored({ title: String(args.title) }));
    answer("export_document", "/home/ana/Contrato A B.pdf");
    show();
    fireEvent.change(await screen.findByRole("textbox", { name: "Título del documento" }), { target: { value: "Contrato: A/B" } });
    await act(async () => fireEvent.click(button("⤓ PDF")));
    expect(commandNames()).toEqual(["update_document", "export_document"]);
    expect(calls[1].args).toEqual({ id: "d1", format: "pdf", lang: "es", fileName: "Contrato A B.pdf" });
    expect(screen.getByText("Exportado: /home/ana/Contrato A B.pdf")).toBeInTheDocument();
    answer("export_document", null);
    await act(async () => fireEvent.click(button("⤓ Word")));
    expect(commandNames()).toEqual(["update_document", "export_document", "export_document"]);
    expect(document.querySelector("[data-document-msg]")).toBeNull();
  });

  it("names the characters the PDF could not draw beside the written path", async () => {
    answer("update_document", (args: Record<string, unknown>) => stored({ title: String(args.title) }));
    answer("export_document", { path: "/home/ana/Poder.pdf", undrawn: ["\u0378"], undrawn_count: 1 });
    show();
    await screen.findByRole("textbox", { name: "Título del documento" });
    await act(async () => fireEvent.click(button("⤓ PDF")));
    expect(screen.getByRole("status")).toHaveTextContent(
      "Exportado: /home/ana/Poder.pdf Atención: 1 carácter no se pudo dibujar con ninguna fuente de esta computadora y aparece " +
        "como un recuadro: \u0378 (U+0378).",
    );
  });

  it("refills only the blank fields", async () => {
    answer("list_field_defaults", [{ key: "custom.city", label: "Ciudad", value: "San Juan" }]);
    show();
    fireEvent.change(await screen.findByRole("textbox", { name: "Nombre del cliente" }), { target: { value: "Ana" } });
    await act(async () => fireEvent.click(button("Rellenar desde el archivo")));
    await waitFor(() => expect(screen.getByRole("textbox", { name: "Ciudad" })).toHaveValue("San Juan"));
    expect(screen.getByRole("textbox", { name: "Nombre del cliente" })).toHaveValue("Ana");
  });

  it.each([
    ["a built-in", "builtin:demand-en", []],
    ["an own template", "t-en", [{ id: "t-en", locale: "en" }]],
  ])("refills today's date in the language of %s, not the interface's", async (_, ref, templates) => {
    answer("list_templates", templates);
    const dated = JSON.stringify({
      type: "doc",
      content: [{ type: "paragraph", content: [{ type: "placeholder", attrs: { key: "date.today", label: "Today's date", value: "" } }] }],
    });
    show(stored({ body_json: dated, template_ref: ref }));
    await act(async () => fireEvent.click(button("Rellenar desde el archivo")));
    await waitFor(() =>
      expect((screen.getByRole("textbox", { name: "Today's date" }) as HTMLInputElement).value).toMatch(/^[A-Z][a-z]+ \d{1,2}, \d{4}$/),
    );
  });

  it("registers its save while shown and removes it when it goes", async () => {
    const view = render(
      <DocumentEditor doc={stored()} archive={null} profile={null} legalCase={null} onBack={vi.fn()} onChanged={vi.fn()} />,
    );
    await screen.findByRole("textbox", { name: "Título del documento" });
    fireEvent.change(titleInput(), { target: { value: "Otro" } });
    view.unmount();
    const spy = vi.fn(async () => undefined);
    registerSaveBeforeClose(spy);
    await runSaveBeforeClose();
    expect(spy).toHaveBeenCalledOnce();
    expect(updates()).toHaveLength(0);
  });

  it("keeps a built-in template's body unchanged through the editor", async () => {
    const builtin = JSON.stringify(parseTemplateMarkup("# T\n\n**{{client.name}}** y *x*\n\n- a\n- b", "es"));
    const { onBack } = show(stored({ body_json: builtin }));
    await screen.findByRole("textbox", { name: "Título del documento" });
    await act(async () => fireEvent.click(button(/Documentos/)));
    expect(onBack).toHaveBeenCalledOnce();
    expect(updates()).toHaveLength(0);
  });
});

describe("custom field keys", () => {
  it.each([
    ["Ciudad de nacimiento", "custom.ciudad_de_nacimiento"],
    ["Año", "custom.ano"],
    ["¿?", "custom.field"],
    ["  Núm. 2  ", "custom.num_2"],
  ])("%j gives %s", (name, key) => {
    expect(customFieldKey(name)).toBe(key);
  });
});

describe("bodies the editor can read", () => {
  const para = (extra: object) => JSON.stringify({ type: "doc", content: [{ type: "paragraph", ...extra }] });
  it.each([
    ["not JSON", "{", false],
    ["an array", "[]", false],
    ["an unknown node", JSON.stringify({ type: "doc", content: [{ type: "table" }] }), false],
    ["an unknown attribute", para({ attrs: { indent: 2 } }), false],
    ["an unknown mark", para({ content: [{ type: "text", text: "a", marks: [{ type: "code" }] }] }), false],
    ["an unknown attribute of a known mark", para({ content: [{ type: "text", text: "a", marks: [{ type: "bold", attrs: { weight: 7 } }] }] }), false],
    ["an unknown attribute of a nested field", para({ content: [{ type: "placeholder", attrs: { key: "k", label: "l", value: "", size: 3 } }] }), false],
    ["a link mark", para({ content: [{ type: "text", text: "a", marks: [{ type: "link", attrs: { href: "x" } }] }] }), false],
    ["two plain text nodes side by side", para({ content: [{ type: "text", text: "a" }, { type: "text", text: "b" }] }), true],
    ["a field with marks", para({ content: [{ type: "placeholder", attrs: { key: "k", label: "l", value: "" }, marks: [{ type: "bold" }] }] }), true],
  ])("%s: %s", (_name, body, readable) => {
    expect(readableBody(body) !== null).toBe(readable);
  });
});
