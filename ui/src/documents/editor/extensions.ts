// The editor's schema: the kit's nodes and marks without code and links, text alignment on
// headings and paragraphs, and the field node `placeholder` (an inline atom with the
// attributes key, label and value). Everything the editor produces is a body the backend reads.

import { Node, mergeAttributes, type Editor, type Extensions } from "@tiptap/core";
import TextAlign from "@tiptap/extension-text-align";
import StarterKit from "@tiptap/starter-kit";

/** A field's value counts only when it is not blank. */
export function isFilled(value: string): boolean {
  return value.trim() !== "";
}

/** The text a field shows: its value, or its label in brackets while it has none. */
export function fieldFace(label: string, value: string): string {
  return isFilled(value) ? value : `[${label}]`;
}

function textAttribute(name: string) {
  return {
    default: "",
    parseHTML: (element: HTMLElement) => element.getAttribute(name) ?? "",
    renderHTML: (attributes: Record<string, unknown>) => ({ [name]: String(attributes[name] ?? "") }),
  };
}

function attrText(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export const PlaceholderNode = Node.create({
  name: "placeholder",
  group: "inline",
  inline: true,
  atom: true,
  selectable: true,
  marks: "_",

  addAttributes() {
    return { key: textAttribute("key"), label: textAttribute("label"), value: textAttribute("value") };
  },

  parseHTML() {
    return [{ tag: "span[data-field]" }];
  },

  renderHTML({ node, HTMLAttributes }) {
    const label = attrText(node.attrs.label);
    const value = attrText(node.attrs.value);
    return [
      "span",
      mergeAttributes(HTMLAttributes, {
        "data-field": attrText(node.attrs.key),
        class: isFilled(value) ? "field field-filled" : "field field-empty",
        title: label,
      }),
      fieldFace(label, value),
    ];
  },

  renderText({ node }) {
    const value = attrText(node.attrs.value);
    return value !== "" ? value : `[${attrText(node.attrs.label)}]`;
  },

  // Drawn from the attributes as plain text: a value is never read as markup.
  addNodeView() {
    return ({ node }) => {
      const dom = document.createElement("span");
      const draw = (current: typeof node) => {
        const label = attrText(current.attrs.label);
        const value = attrText(current.attrs.value);
        dom.className = isFilled(value) ? "field field-filled" : "field field-empty";
        dom.title = label;
        dom.setAttribute("data-field", attrText(current.attrs.key));
        dom.textContent = fieldFace(label, value);
      };
      draw(node);
      return {
        dom,
        update: (updated) => {
          if (updated.type.name !== "placeholder") return false;
          draw(updated);
          return true;
        },
      };
    };
  },
});

/** The editor's extensions, in order. */
export const editorExtensions: Extensions = [
  StarterKit.configure({
    code: false,
    codeBlock: false,
    link: false,
    heading: { levels: [1, 2, 3] },
    undoRedo: { depth: 100, newGroupDelay: 500 },
  }),
  TextAlign.configure({
    types: ["heading", "paragraph"],
    alignments: ["left", "center", "right", "justify"],
    defaultAlignment: "justify",
  }),
  PlaceholderNode,
];

/** One field of a document as the fields panel lists it. */
export interface FieldEntry {
  key: string;
  label: string;
  value: string;
}

/** The document's fields, one entry per key, in the order of first appearance. */
export function collectFields(editor: Editor): FieldEntry[] {
  const entries: FieldEntry[] = [];
  const seen = new Set<string>();
  editor.state.doc.descendants((node) => {
    if (node.type.name !== "placeholder") return true;
    const key = attrText(node.attrs.key);
    if (!seen.has(key)) {
      seen.add(key);
      const label = attrText(node.attrs.label);
      entries.push({ key, label: label !== "" ? label : key, value: attrText(node.attrs.value) });
    }
    return false;
  });
  return entries;
}

/** Sets the value of every field of the key, in one step, without moving the focus. */
export function setFieldValue(editor: Editor, key: string, value: string): void {
  const { state } = editor;
  const tr = state.tr;
  state.doc.descendants((node, pos) => {
    if (node.type.name === "placeholder" && node.attrs.key === key) {
      tr.setNodeMarkup(pos, undefined, { ...node.attrs, value });
    }
    return true;
  });
  if (tr.docChanged) editor.view.dispatch(tr);
}

/** The key of a custom field named by the user: "Año" → custom.ano, "¿?" → custom.field. */
export function customFieldKey(name: string): string {
  const slug = name
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "_")
    .replace(/^_/, "")
    .replace(/_$/, "");
  return `custom.${slug === "" ? "field" : slug}`;
}
