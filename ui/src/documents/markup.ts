// The line-based markup of the built-in templates, turned into an editor document.
//
// Blocks are separated by blank lines. A block is a rule (---), a heading (# centred level 1,
// ## left level 2), a bullet list (every line "- "), a numbered list (every line "N. "), a
// centred (":: ") or right-aligned (">> ") paragraph, or a justified paragraph. Inside a line:
// {{key}} or {{key|Label}} is a field, **bold** and *italic* may nest. There is no escape: what
// completes no pattern stays as written.

import { fieldLabel, type JsonNode } from "./fields";

type Mark = { type: "bold" | "italic" };

const FIELD = /^\{\{([A-Za-z0-9_.]+)(?:\|([^}]+))?\}\}/;
const BOLD = /^\*\*(.+?)\*\*/s;
const ITALIC = /^\*(.+?)\*/s;

function withMarks(node: JsonNode, marks: readonly Mark[]): JsonNode {
  return marks.length > 0 ? { ...node, marks: marks.map((mark) => ({ type: mark.type })) } : node;
}

function lineNodes(line: string, language: string, marks: readonly Mark[]): JsonNode[] {
  const nodes: JsonNode[] = [];
  let plainFrom = 0;
  let at = 0;
  const flushText = (until: number) => {
    if (until > plainFrom) nodes.push(withMarks({ type: "text", text: line.slice(plainFrom, until) }, marks));
  };
  while (at < line.length) {
    const rest = line.slice(at);
    const field = FIELD.exec(rest);
    if (field) {
      flushText(at);
      const key = field[1];
      const label = field[2] ?? fieldLabel(key, language);
      nodes.push(withMarks({ type: "placeholder", attrs: { key, label, value: "" } }, marks));
      at += field[0].length;
      plainFrom = at;
      continue;
    }
    const bold = BOLD.exec(rest);
    if (bold) {
      flushText(at);
      nodes.push(...lineNodes(bold[1], language, [...marks, { type: "bold" }]));
      at += bold[0].length;
      plainFrom = at;
      continue;
    }
    const italic = ITALIC.exec(rest);
    if (italic) {
      flushText(at);
      nodes.push(...lineNodes(italic[1], language, [...marks, { type: "italic" }]));
      at += italic[0].length;
      plainFrom = at;
      continue;
    }
    at += 1;
  }
  flushText(line.length);
  return nodes;
}

function inlineContent(text: string, language: string): JsonNode[] {
  const nodes: JsonNode[] = [];
  text.split("\n").forEach((line, index) => {
    if (index > 0) nodes.push({ type: "hardBreak" });
    nodes.push(...lineNodes(line, language, []));
  });
  return nodes;
}

function paragraph(text: string, align: string, language: string): JsonNode {
  const content = inlineContent(text, language);
  const node: JsonNode = { type: "paragraph", attrs: { textAlign: align } };
  if (content.length > 0) node.content = content;
  return node;
}

function listItems(lines: readonly string[], strip: (line: string) => string, language: string): JsonNode[] {
  return lines.map((line) => ({ type: "listItem", content: [paragraph(strip(line), "justify", language)] }));
}

const NUMBERED = /^(\d+)\. /;

function blockNode(block: string, language: string): JsonNode {
  const lines = block.split("\n");
  const first = lines[0];
  if (first.trim() === "---") return { type: "horizontalRule" };
  if (first.startsWith("## ")) {
    return { type: "heading", attrs: { level: 2, textAlign: "left" }, content: inlineContent(block.slice(3), language) };
  }
  if (first.startsWith("# ")) {
    return { type: "heading", attrs: { level: 1, textAlign: "center" }, content: inlineContent(block.slice(2), language) };
  }
  if (lines.every((line) => line.startsWith("- "))) {
    return { type: "bulletList", content: listItems(lines, (line) => line.slice(2), language) };
  }
  if (lines.every((line) => NUMBERED.test(line))) {
    const start = Number.parseInt(NUMBERED.exec(first)![1], 10);
    return {
      type: "orderedList",
      attrs: { start },
      content: listItems(lines, (line) => line.replace(NUMBERED, ""), language),
    };
  }
  for (const [prefix, align] of [
    [":: ", "center"],
    [">> ", "right"],
  ] as const) {
    if (first.startsWith(prefix)) {
      const joined = lines.map((line) => (line.startsWith(prefix) ? line.slice(prefix.length) : line)).join("\n");
      return paragraph(joined, align, language);
    }
  }
  return paragraph(block, "justify", language);
}

/** The editor document of a template's markup; `language` labels fields written without one. */
export function parseTemplateMarkup(markup: string, language: string): JsonNode {
  const text = markup.replace(/\r/g, "").trim();
  const blocks = text.split(/\n\s*\n/);
  return { type: "doc", content: blocks.map((block) => blockNode(block, language)) };
}
