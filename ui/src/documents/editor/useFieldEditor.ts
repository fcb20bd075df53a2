// One editor per mounted screen, with the field node's click rule: a click on a field is
// handed to the screen (with its key) and never selects the field.

import { getSchema, type Editor } from "@tiptap/core";
import { Node as PmNode } from "@tiptap/pm/model";
import { useEditor } from "@tiptap/react";
import { useRef } from "react";
import type { JsonNode } from "./fieldCatalogue";
import { editorExtensions } from "./extensions";

export interface FieldEditorOptions {
  editable?: boolean;
  onFieldClick?: (key: string) => void;
}

let schema: ReturnType<typeof getSchema> | null = null;

/**
 * The body as an editor document when the editor's schema can hold it unchanged, else null:
 * a body that is not JSON, or holds a node, mark or attribute the editor does not know.
 */
export function readableBody(bodyJson: string): JsonNode | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(bodyJson);
  } catch {
    return null;
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return null;
  schema ??= getSchema(editorExtensions);
  try {
    const node = PmNode.fromJSON(schema, parsed);
    node.check();
    if (!knownAttributes(parsed as JsonNode, schema)) return null;
  } catch {
    return null;
  }
  return parsed as JsonNode;
}

// fromJSON drops attributes the schema lacks without a word: look for them by hand. Each node
// and mark is built alone, and every attribute it was given must be among those it then has
// (the built one carries every attribute its type declares).
function knownAttributes(json: JsonNode, known: NonNullable<typeof schema>): boolean {
  const { content, ...alone } = json;
  try {
    if (!onlyAmong(json.attrs, known.nodeFromJSON(alone).attrs)) return false;
    for (const mark of Array.isArray(json.marks) ? json.marks : []) {
      if (!onlyAmong(mark.attrs, known.markFromJSON(mark).attrs)) return false;
    }
  } catch {
    return false;
  }
  return (Array.isArray(content) ? content : []).every((child) => knownAttributes(child, known));
}

function onlyAmong(given: unknown, declared: object): boolean {
  if (!given || typeof given !== "object") return true;
  return Object.keys(given).every((name) => Object.prototype.hasOwnProperty.call(declared, name));
}

/** The editor of a screen, or null until it exists. The content is read once. */
export function useFieldEditor(content: JsonNode, options: FieldEditorOptions = {}): Editor | null {
  const onFieldClick = useRef(options.onFieldClick);
  onFieldClick.current = options.onFieldClick;
  return useEditor({
    extensions: editorExtensions,
    content,
    editable: options.editable ?? true,
    injectCSS: false,
    editorProps: {
      attributes: { spellcheck: "true" },
      handleClickOn: (_view, _pos, node) => {
        if (node.type.name !== "placeholder") return false;
        onFieldClick.current?.(typeof node.attrs.key === "string" ? node.attrs.key : "");
        return true;
      },
    },
  });
}

/**
 * The editor's document as any step would leave it (normalised), without changing the editor:
 * the editor completes a body on its first step (a body that does not end in a paragraph gets
 * an empty one), so a comparison with an earlier reading must not count that as an edit.
 */
export function editorJson(editor: Editor | null): string {
  if (!editor) return "";
  const { state } = editor.state.applyTransaction(editor.state.tr);
  return compactJson(state.doc.toJSON());
}

/** The editor's document as compact JSON text (the form every body is sent in). */
export function compactJson(value: unknown): string {
  return JSON.stringify(value);
}
