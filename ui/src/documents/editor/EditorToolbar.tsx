// The formatting toolbar with its field inserter. It follows the editor through a state
// selector, so it redraws only when one of its flags changes.

import type { Editor } from "@tiptap/core";
import { AlignCenter, AlignJustify, AlignLeft, AlignRight, List, ListOrdered, Redo2, Undo2 } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useRovingFocus } from "../../kit";
import { FieldInserter } from "./FieldInserter";
import { ToolbarButton } from "./ToolbarButton";
import { useToolbarFlags } from "./useToolbarFlags";

export { ToolbarButton, type ToolbarButtonProps } from "./ToolbarButton";

function Separator() {
  return <span className="mx-1 h-6 w-px bg-slate-200" aria-hidden="true" />;
}

export interface EditorToolbarProps {
  editor: Editor;
  lang: string;
  extra?: ReactNode;
}

export function EditorToolbar({ editor, lang, extra }: EditorToolbarProps) {
  const { t } = useTranslation();
  // One Tab stop: arrow keys move along the buttons.
  const bar = useRef<HTMLDivElement>(null);
  const roving = useRovingFocus(bar);

  const flags = useToolbarFlags(editor);

  const run = (command: (chain: ReturnType<Editor["chain"]>) => ReturnType<Editor["chain"]>) => () =>
    void command(editor.chain().focus()).run();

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
      <FieldInserter editor={editor} lang={lang} />
      {extra !== undefined ? <div className="ml-auto flex items-center gap-1">{extra}</div> : null}
    </div>
  );
}
