// The formatting toolbar with its field inserter. It follows the editor through a state
// selector, so it redraws only when one of its flags changes.

import type { Editor } from "@tiptap/core";
import { useEditorState } from "@tiptap/react";
import { AlignCenter, AlignJustify, AlignLeft, AlignRight, Check, List, ListOrdered, Plus, Redo2, Undo2, X } from "lucide-react";
import { useRef, useState, type FormEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useRovingFocus } from "../../kit";
import { fieldCatalogue, fieldLabel } from "./fieldCatalogue";
import { customFieldKey } from "./extensions";

export interface ToolbarButtonProps {
  active?: boolean;
  onClick: () => void;
  title: string;
  disabled?: boolean;
  /**
   * The button shows words (H1, "2 versions"): those name it and `title` describes it. Otherwise
   * it shows an icon or a letter and `title` names it.
   */
  textual?: boolean;
  children?: ReactNode;
}

/** A toolbar button that never takes the focus from the editor. */
export function ToolbarButton({
  active = false,
  onClick,
  title,
  disabled = false,
  textual = false,
  children,
}: ToolbarButtonProps) {
  return (
    <button
      type="button"
      title={title}
      aria-label={textual ? undefined : title}
      aria-pressed={active}
      disabled={disabled}
      onMouseDown={(event) => event.preventDefault()}
      onClick={onClick}
      className={`inline-flex h-8 min-w-8 cursor-pointer items-center justify-center rounded px-1.5 text-sm ${
        active ? "bg-brand-500 text-white" : "text-slate-700 hover:bg-slate-100"
      } disabled:cursor-default disabled:opacity-40`}
    >
      {children}
    </button>
  );
}

function Separator() {
  return <span className="mx-1 h-6 w-px bg-slate-200" aria-hidden="true" />;
}

export interface EditorToolbarProps {
  editor: Editor;
  lang: string;
  extra?: ReactNode;
}

const CUSTOM = "__custom__";

function insertField(editor: Editor, key: string, label: string) {
  editor.chain().focus().insertContent({ type: "placeholder", attrs: { key, label, value: "" } }).run();
}

export function EditorToolbar({ editor, lang, extra }: EditorToolbarProps) {
  const { t } = useTranslation();
  const [customForm, setCustomForm] = useState(false);
  const [customName, setCustomName] = useState("");
  // One Tab stop: arrow keys move along the buttons.
  const bar = useRef<HTMLDivElement>(null);
  const roving = useRovingFocus(bar);

  const flags = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      bold: e.isActive("bold"),
      italic: e.isActive("italic"),
      underline: e.isActive("underline"),
      h1: e.isActive("heading", { level: 1 }),
      h2: e.isActive("heading", { level: 2 }),
      bullets: e.isActive("bulletList"),
      numbered: e.isActive("orderedList"),
      left: e.isActive({ textAlign: "left" }),
      center: e.isActive({ textAlign: "center" }),
      right: e.isActive({ textAlign: "right" }),
      justify: e.isActive({ textAlign: "justify" }),
      canUndo: e.can().undo(),
      canRedo: e.can().redo(),
    }),
  });

  const run = (command: (chain: ReturnType<Editor["chain"]>) => ReturnType<Editor["chain"]>) => () =>
    void command(editor.chain().focus()).run();

  const submitCustom = (event?: FormEvent) => {
    event?.preventDefault();
    const name = customName.trim();
    if (name !== "") insertField(editor, customFieldKey(name), name);
    setCustomName("");
    setCustomForm(false);
  };

  return (
    <div
      ref={bar}
      role="toolbar"
      aria-label={t("editor.toolbar")}
      onKeyDown={roving.onKeyDown}
      onFocus={roving.onFocus}
      className="flex flex-wrap items-center gap-0.5 border-b border-slate-200 bg-white p-1.5"
      data-editor-toolbar=""
    >
      <ToolbarButton title={t("editor.bold")} active={flags.bold} onClick={run((c) => c.toggleBold())}>
        <b>B</b>
      </ToolbarButton>
      <ToolbarButton title={t("editor.italic")} active={flags.italic} onClick={run((c) => c.toggleItalic())}>
        <i>I</i>
      </ToolbarButton>
      <ToolbarButton title={t("editor.underline")} active={flags.underline} onClick={run((c) => c.toggleUnderline())}>
        <u>U</u>
      </ToolbarButton>
      <Separator />
      <ToolbarButton textual title={t("editor.title")} active={flags.h1} onClick={run((c) => c.toggleHeading({ level: 1 }))}>
        H1
      </ToolbarButton>
      <ToolbarButton textual title={t("editor.subtitle")} active={flags.h2} onClick={run((c) => c.toggleHeading({ level: 2 }))}>
        H2
      </ToolbarButton>
      <ToolbarButton title={t("editor.bullets")} active={flags.bullets} onClick={run((c) => c.toggleBulletList())}>
        <List className="size-4" aria-hidden="true" />
      </ToolbarButton>
      <ToolbarButton title={t("editor.numbered")} active={flags.numbered} onClick={run((c) => c.toggleOrderedList())}>
        <ListOrdered className="size-4" aria-hidden="true" />
      </ToolbarButton>
      <Separator />
      <ToolbarButton title={t("editor.alignLeft")} active={flags.left} onClick={run((c) => c.setTextAlign("left"))}>
        <AlignLeft className="size-4" aria-hidden="true" />
      </ToolbarButton>
      <ToolbarButton title={t("editor.alignCenter")} active={flags.center} onClick={run((c) => c.setTextAlign("center"))}>
        <AlignCenter className="size-4" aria-hidden="true" />
      </ToolbarButton>
      <ToolbarButton title={t("editor.alignRight")} active={flags.right} onClick={run((c) => c.setTextAlign("right"))}>
        <AlignRight className="size-4" aria-hidden="true" />
      </ToolbarButton>
      <ToolbarButton title={t("editor.justify")} active={flags.justify} onClick={run((c) => c.setTextAlign("justify"))}>
        <AlignJustify className="size-4" aria-hidden="true" />
      </ToolbarButton>
      <ToolbarButton title={t("editor.rule")} onClick={run((c) => c.setHorizontalRule())}>
        ―
      </ToolbarButton>
      <Separator />
      <ToolbarButton title={t("editor.undo")} disabled={!flags.canUndo} onClick={run((c) => c.undo())}>
        <Undo2 className="size-4" aria-hidden="true" />
      </ToolbarButton>
      <ToolbarButton title={t("editor.redo")} disabled={!flags.canRedo} onClick={run((c) => c.redo())}>
        <Redo2 className="size-4" aria-hidden="true" />
      </ToolbarButton>
      <Separator />
      {customForm ? (
        <form className="flex items-center gap-1" onSubmit={submitCustom}>
          <input
            autoFocus
            value={customName}
            placeholder={t("editor.customFieldName")}
            aria-label={t("editor.customFieldName")}
            onChange={(event) => setCustomName(event.target.value)}
            className="h-8 w-40 rounded border border-slate-300 px-2 text-sm"
            data-custom-field-name=""
          />
          <button
            type="submit"
            title={t("editor.insert")}
            aria-label={t("editor.insert")}
            className="inline-flex size-8 cursor-pointer items-center justify-center rounded text-emerald-700 hover:bg-slate-100"
          >
            <Check className="size-4" aria-hidden="true" />
          </button>
          <button
            type="button"
            title={t("common.cancel")}
            aria-label={t("common.cancel")}
            onClick={() => {
              setCustomName("");
              setCustomForm(false);
            }}
            className="inline-flex size-8 cursor-pointer items-center justify-center rounded text-slate-500 hover:bg-slate-100"
          >
            <X className="size-4" aria-hidden="true" />
          </button>
        </form>
      ) : (
        <span className="inline-flex items-center gap-1">
          <Plus className="size-4 text-slate-600" aria-hidden="true" />
          <select
            aria-label={t("editor.insertField")}
            value=""
            onChange={(event) => {
              const key = event.target.value;
              if (key === CUSTOM) setCustomForm(true);
              else if (key !== "") insertField(editor, key, fieldLabel(key, lang));
            }}
            className="h-8 max-w-56 cursor-pointer rounded border border-slate-300 bg-white px-2 text-sm"
            data-insert-field=""
          >
            <option value="">{t("editor.insertField")}</option>
            {fieldCatalogue.map(({ key }) => (
              <option key={key} value={key}>
                {fieldLabel(key, lang)}
              </option>
            ))}
            <option value={CUSTOM}>{t("editor.customField")}</option>
          </select>
        </span>
      )}
      {extra !== undefined ? <div className="ml-auto flex items-center gap-1">{extra}</div> : null}
    </div>
  );
}
