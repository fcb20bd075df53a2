import { act, fireEvent, render, screen } from "@testing-library/react";
import type { Editor } from "@tiptap/core";
import { describe, expect, it, vi } from "vitest";
import type { JsonNode } from "./fieldCatalogue";
import { DocumentPaper } from "./DocumentPaper";
import { EditorToolbar } from "./EditorToolbar";
import { FieldsPanel } from "./FieldsPanel";
import { useFieldEditor } from "./useFieldEditor";

const body: JsonNode = {
  type: "doc",
  content: [
    {
      type: "paragraph",
      content: [
        { type: "placeholder", attrs: { key: "custom.fee", label: "", value: "   " } },
        { type: "text", text: " fin" },
      ],
    },
  ],
};

let current: Editor | null = null;

function Harness({ showValues = true, focusToken = null, onFieldClick }: { showValues?: boolean; focusToken?: string | null; onFieldClick?: (key: string) => void }) {
  const editor = useFieldEditor(body, { onFieldClick });
  current = editor;
  if (!editor) return null;
  return (
    <>
      <EditorToolbar editor={editor} lang="en" />
      <DocumentPaper editor={editor} />
      <FieldsPanel editor={editor} showValues={showValues} focusToken={focusToken} onMakeDefault={vi.fn()} />
    </>
  );
}

const panelRows = () => [...document.querySelectorAll("[data-field-row]")].map((row) => row.getAttribute("data-field-row"));

describe("editor tools", () => {
  it("shows a blank-valued field as its bracketed label, counted missing, with no make-default button", async () => {
    render(<Harness />);
    const field = await screen.findByText("[]");
    expect(field).toHaveClass("field", "field-empty");
    expect(screen.getByText("1 campo sin completar")).toBeInTheDocument();
    expect(document.querySelector("[data-action='make-default']")).toBeNull();
    // the panel names a field without a label by its key; the plain text keeps the spaces
    expect(screen.getByText("custom.fee")).toBeInTheDocument();
    expect(current!.getText()).toBe("    fin");
  });

  it("inserts a catalogue field and a custom field, and nothing for a blank custom name", async () => {
    render(<Harness />);
    const chooser = await screen.findByRole("combobox", { name: "Insertar campo" });
    await act(async () => fireEvent.change(chooser, { target: { value: "client.name" } }));
    expect(document.querySelector(".doc-paper [data-field='client.name']")).toHaveTextContent("[Client's name]");

    fireEvent.change(screen.getByRole("combobox", { name: "Insertar campo" }), { target: { value: "__custom__" } });
    const name = screen.getByRole("textbox", { name: "Nombre del campo" });
    expect(name).toHaveFocus();
    fireEvent.change(name, { target: { value: "   " } });
    await act(async () => fireEvent.submit(name.closest("form")!));
    expect(panelRows()).toEqual(["client.name", "custom.fee"]);

    fireEvent.change(screen.getByRole("combobox", { name: "Insertar campo" }), { target: { value: "__custom__" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Nombre del campo" }), { target: { value: "Ciudad de nacimiento" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Insertar" })));
    expect(panelRows()).toContain("custom.ciudad_de_nacimiento");
    expect(screen.getByText("[Ciudad de nacimiento]")).toBeInTheDocument();
  });

  // The custom name's form is an editor in place: its Cancel and Escape give it up (Escape going
  // no further, for the editor may be inside a dialog), and focus goes back to the field list.
  it.each([
    ["Escape in the name", (name: HTMLElement) => fireEvent.keyDown(name, { key: "Escape" })],
    ["its Cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancelar" }))],
  ])("a custom field's name given up by %s inserts nothing and gives focus back to the field list", async (_way, giveUp) => {
    render(<Harness />);
    fireEvent.change(await screen.findByRole("combobox", { name: "Insertar campo" }), { target: { value: "__custom__" } });
    const name = screen.getByRole("textbox", { name: "Nombre del campo" });
    fireEvent.change(name, { target: { value: "Honorarios" } });
    const reachedWindow = vi.fn();
    const onWindowKey = (event: KeyboardEvent) => reachedWindow(event.key);
    window.addEventListener("keydown", onWindowKey);
    try {
      giveUp(name);
    } finally {
      window.removeEventListener("keydown", onWindowKey);
    }
    expect(reachedWindow).not.toHaveBeenCalled();
    expect(screen.queryByRole("textbox", { name: "Nombre del campo" })).toBeNull();
    expect(screen.getByRole("combobox", { name: "Insertar campo" })).toHaveFocus();
    expect(document.querySelector(".doc-paper [data-field='custom.honorarios']")).toBeNull();
  });

  it("follows a horizontal rule at the end with an empty paragraph", async () => {
    render(<Harness />);
    await screen.findByText("[]");
    act(() => {
      current!.commands.focus("end");
    });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Línea horizontal" })));
    const blocks = (current!.getJSON().content ?? []).map((node) => node.type);
    expect(blocks.slice(-2)).toEqual(["horizontalRule", "paragraph"]);
  });

  it("focuses a field's input on every focus request, and lists keys without inputs when values are hidden", async () => {
    const { rerender } = render(<Harness focusToken={null} />);
    const input = await screen.findByRole("textbox", { name: "custom.fee" });
    rerender(<Harness focusToken="custom.fee:1" />);
    expect(input).toHaveFocus();
    input.blur();
    rerender(<Harness focusToken="custom.fee:2" />);
    expect(input).toHaveFocus();

    rerender(<Harness showValues={false} />);
    expect(screen.queryByRole("textbox", { name: "custom.fee" })).toBeNull();
    expect(screen.queryByText(/sin completar/)).toBeNull();
    expect(document.querySelector("code")).toHaveTextContent("custom.fee");
  });
});
