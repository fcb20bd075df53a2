// The screen on which one document is written: title, toolbar, paper and fields panel; save
// (button, Ctrl+S, Back, before a close), export, versions, save as template, defaults, refill.
//
// What counts as unsaved is measured against the editor's own serialisation of the document
// right after loading (and after each save), so opening and leaving a document writes nothing.
// Both sides are taken normalised: the editor completes a body on its first step (a body that
// does not end in a paragraph gets an empty one at the end, whatever the step: a click, a
// cursor move), so the document is always read as that step would leave it.
// A body the editor cannot read opens read-only with a notice and is never written back.

import { useEditorState } from "@tiptap/react";
import { ArrowLeft, History, LayoutTemplate } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { documentsApi, fieldsApi, type Document, type DocumentRevision, type Profile } from "../api";
import { registerSaveBeforeClose } from "../frame/closeRegistry";
import { useErrorText } from "../errors/useErrorText";
import { Alert, Button, type Message, failed, said, useSay } from "../kit";
import { DocumentVersionsDialog } from "./DocumentVersionsDialog";
import {
  DocumentPaper,
  editorJson,
  EditorToolbar,
  emptyDocument,
  FieldsPanel,
  readableBody,
  ToolbarButton,
  useFieldEditor,
} from "./editor";
import { exportFileName } from "./exportName";
import {
  fieldValues,
  fillLanguage,
  fillPlaceholders,
  templateLanguage,
  type ArchiveDetail,
  type FieldCase,
  type JsonNode,
} from "./fields";
import { SaveAsTemplateDialog } from "./SaveAsTemplateDialog";
import { stickyBelowTopBar, useWorkArea } from "../frame/workArea";

export interface DocumentEditorProps {
  doc: Document;
  archive: ArchiveDetail | null;
  profile: Profile | null;
  legalCase: FieldCase | null;
  onBack: () => void;
  onChanged: () => void;
}

type Dialog = "versions" | "template" | null;

export function DocumentEditor({ doc, archive, profile, legalCase, onBack, onChanged }: DocumentEditorProps) {
  const { t, i18n } = useTranslation();
  useWorkArea();
  const errorText = useErrorText();
  const say = useSay();
  const lang = fillLanguage(i18n.language);

  const initialBody = useMemo(() => readableBody(doc.body_json), [doc.body_json]);
  const readOnly = initialBody === null;

  const [saved, setSaved] = useState<Document>(doc);
  const [title, setTitle] = useState(doc.title);
  const [focusToken, setFocusToken] = useState<string | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [busy, setBusy] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(null);

  const editor = useFieldEditor(initialBody ?? emptyDocument(), {
    editable: !readOnly,
    onFieldClick: (key) => setFocusToken(`${key}:${Date.now()}`),
  });

  // The editor's own form of the saved body: taken once the editor exists, then after saves.
  const baseline = useRef<string | null>(null);
  if (editor && baseline.current === null) baseline.current = editorJson(editor);

  const bodyNow = useEditorState({ editor, selector: ({ editor: e }) => editorJson(e) }) ?? "";
  const changed =
    editor !== null && !readOnly && (title !== saved.title || (bodyNow !== "" && bodyNow !== baseline.current));

  // What the save reads when it runs, whoever starts it.
  const now = useRef({ editor, saved, title, readOnly, errorText, t, onChanged });
  now.current = { editor, saved, title, readOnly, errorText, t, onChanged };

  /** Saves when something changed; rejects (after showing the error) when the store refuses. */
  const save = useCallback(async (): Promise<void> => {
    const { editor: e, saved: copy, title: text, readOnly: locked } = now.current;
    if (!e || locked) return;
    const body = editorJson(e);
    if (text === copy.title && body === baseline.current) return;
    setBusy(true);
    try {
      const answer = await documentsApi.update(copy.id, text, body);
      baseline.current = body;
      now.current.saved = answer;
      setSaved(answer);
      setMessage({ kind: "success", text: said("documents.saved") });
      now.current.onChanged();
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
      throw error;
    } finally {
      setBusy(false);
    }
  }, []);

  useEffect(() => registerSaveBeforeClose(save), [save]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s") {
        event.preventDefault();
        save().catch(() => undefined);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [save]);

  const back = async () => {
    try {
      await save();
    } catch {
      return; // the error is shown; the edits stay on screen
    }
    onBack();
  };

  const exportAs = async (format: "pdf" | "docx") => {
    setMessage(null);
    try {
      await save();
    } catch {
      return;
    }
    setBusy(true);
    try {
      const path = await documentsApi.export(now.current.saved.id, format, lang, `${exportFileName(title)}.${format}`);
      if (typeof path === "string") setMessage({ kind: "success", text: said("documents.exported", { path }) });
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    } finally {
      setBusy(false);
    }
  };

  const makeDefault = async (key: string, label: string, value: string) => {
    try {
      await fieldsApi.saveDefault({ key, label, value });
      setMessage({ kind: "success", text: said("defaults.savedFrom", { label, value }) });
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  const refill = async () => {
    if (!editor || readOnly) return;
    const current = editor.getJSON() as JsonNode;
    const ref = saved.template_ref;
    const own = ref === null || ref.startsWith("builtin:") ? [] : await documentsApi.listTemplates().catch(() => []);
    const values = await fieldValues(profile, archive, templateLanguage(ref, own, lang), legalCase);
    if (!editor.isDestroyed) editor.commands.setContent(fillPlaceholders(current, values));
  };

  const restore = (revision: DocumentRevision) => {
    const body = readableBody(revision.body_json);
    if (!editor || body === null) return;
    editor.commands.setContent(body);
    setTitle(revision.title);
    setDialog(null);
    setMessage({ kind: "info", text: said("documents.restored") });
  };

  if (!editor) return null;

  const exportButton = (format: "pdf" | "docx", face: string) => (
    <Button variant="secondary" busy={busy} onClick={() => void exportAs(format)} data-action={`export-${format}`}>
      {face}
    </Button>
  );

  return (
    <div className="space-y-4" data-view="document-editor" data-document-id={saved.id} data-changed={changed}>
      <div className="flex flex-wrap items-center gap-2">
        <Button variant="ghost" onClick={() => void back()} data-action="document-back">
          <ArrowLeft className="size-4" aria-hidden="true" />
          {t("documents.back")}
        </Button>
        <input
          value={title}
          aria-label={t("documents.title")}
          onChange={(event) => setTitle(event.target.value)}
          readOnly={readOnly}
          className="min-w-64 flex-1 rounded-lg border border-transparent px-2 py-1.5 text-xl font-bold text-brand-900 outline-none hover:border-slate-300 focus:border-brand-500"
          data-document-title=""
          data-view-focus=""
        />
        <Button
          disabled={busy || !changed || title.trim() === ""}
          onClick={() => save().catch(() => undefined)}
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
        <DocumentVersionsDialog id={saved.id} canRestore={!readOnly} onRestore={restore} onClose={() => setDialog(null)} />
      ) : null}
      {dialog === "template" ? (
        <SaveAsTemplateDialog title={title} body={editor.getJSON() as JsonNode} lang={lang} onClose={() => setDialog(null)} />
      ) : null}
    </div>
  );
}
