// The screen on which one document is written: title, toolbar, paper and fields panel; save
// (button, Ctrl+S, Back, before a close), export, versions, save as template, defaults, refill.
//
// A body the editor cannot read opens read-only with a notice and is never written back. What
// it holds and does is in useDocumentEditor.

import { ArrowLeft, History, LayoutTemplate } from "lucide-react";
import { Alert, Button } from "../kit";
import { DocumentVersionsDialog } from "./DocumentVersionsDialog";
import { DocumentPaper, EditorToolbar, FieldsPanel, ToolbarButton } from "./editor";
import { type JsonNode } from "./fields";
import { SaveAsTemplateDialog } from "./SaveAsTemplateDialog";
import { stickyBelowTopBar } from "../frame/workArea";
import { useDocumentEditor, type DocumentEditorProps } from "./useDocumentEditor";

export type { DocumentEditorProps } from "./useDocumentEditor";

export function DocumentEditor({ doc, archive, profile, legalCase, onBack, onChanged }: DocumentEditorProps) {
  const {
    back, busy, changed, dialog, editor, exportAs, focusToken, lang, makeDefault, message,
    readOnly, refill, restore, save, saved, say, setDialog, setTitle, t, title,
  } = useDocumentEditor({ doc, archive, profile, legalCase, onBack, onChanged });

  if (!editor) return null;
  const nothingToSave = !changed || title.trim() === "";

  const exportButton = (format: "pdf" | "docx", face: string) => (
    <Button variant="secondary" busy={busy} onClick={() => void exportAs(format)} data-action={`export-${format}`}>
      {face}
    </Button>
  );

  return (
    <div className="space-y-4" data-view="document-editor" data-document-id={saved.id} data-changed={changed}>
      <div className="flex flex-wrap items-center gap-2">
        <Button variant="ghost" onClick={back} data-action="document-back">
          <ArrowLeft className="size-4" aria-hidden="true" />
          {t("documents.back")}
        </Button>
        <input
          value={title}
          aria-label={t("documents.title")}
          onChange={(event) => setTitle(event.target.value)}
          readOnly={readOnly}
          className="min-w-64 flex-1 rounded-lg border border-transparent px-2 py-1.5 text-xl font-bold text-brand-900 outline-none hover:border-slate-300 focus:border-brand-500 focus:outline-2 focus:outline-solid focus:outline-brand-500"
          data-document-title=""
          data-view-focus=""
        />
        {/* Busy or with nothing to save, it keeps focus: a save by keys leaves focus on it. */}
        <Button
          busy={busy}
          unavailable={nothingToSave}
          onClick={() => {
            if (!nothingToSave) save().catch(() => undefined);
          }}
          data-action="document-save"
        >
          {changed ? t("documents.save") : t("documents.savedShort")}
        </Button>
        {exportButton("pdf", "⤓ PDF")}
        {exportButton("docx", "⤓ Word")}
      </div>

      {readOnly ? (
        <div data-document-unreadable="">
          <Alert kind="info">{t("documents.unreadable")}</Alert>
        </div>
      ) : null}
      {message ? (
        <div data-document-msg={message.kind}>
          <Alert kind={message.kind}>{say(message.text)}</Alert>
        </div>
      ) : null}

      <div className="flex flex-col gap-4 lg:flex-row lg:items-start">
        {/* Clipped, not a scroll box of its own, so that the toolbar can stick under the top bar. */}
        <div className="min-w-0 flex-1 overflow-clip rounded-xl border border-slate-200">
          <div className={stickyBelowTopBar} data-editor-toolbar-holder="">
            <EditorToolbar
              editor={editor}
              lang={lang}
              extra={
                <>
                  <ToolbarButton textual title={t("documents.versions")} onClick={() => setDialog("versions")}>
                    <History className="mr-1 size-4" aria-hidden="true" />
                    <span data-versions-count={saved.revision_count}>{t("notes.versions", { count: saved.revision_count })}</span>
                  </ToolbarButton>
                  <ToolbarButton title={t("documents.saveAsTemplate")} onClick={() => setDialog("template")}>
                    <LayoutTemplate className="size-4" aria-hidden="true" />
                  </ToolbarButton>
                </>
              }
            />
          </div>
          <div className="bg-slate-100 p-4">
            <DocumentPaper editor={editor} label={title.trim() || t("editor.body")} />
          </div>
        </div>
        <div className="w-full space-y-3 lg:sticky lg:top-[calc(var(--topbar-h,4rem)+1rem)] lg:w-72 lg:shrink-0">
          <FieldsPanel editor={editor} focusToken={focusToken} onMakeDefault={(k, l, v) => void makeDefault(k, l, v)} />
          <Button variant="secondary" className="w-full" disabled={readOnly} onClick={() => void refill()} data-action="refill">
            {t("editor.refill")}
          </Button>
        </div>
      </div>

      {dialog === "versions" ? (
        <DocumentVersionsDialog id={saved.id} canRestore={!readOnly} onRestore={(revision) => void restore(revision)} onClose={() => setDialog(null)} />
      ) : null}
      {dialog === "template" ? (
        <SaveAsTemplateDialog title={title} body={editor.getJSON() as JsonNode} lang={lang} onClose={() => setDialog(null)} />
      ) : null}
    </div>
  );
}
