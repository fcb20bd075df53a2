import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { documentsApi, type DocumentRevision } from "../api";
import { formatDateTime } from "../format";
import { Modal } from "../frame/Modal";
import { Button, useLoad } from "../kit";
import { DocumentPaper, emptyDocument, readableBody, useFieldEditor } from "./editor";

export interface DocumentVersionsDialogProps {
  id: string;
  onRestore: (revision: DocumentRevision) => void;
  onClose: () => void;
  /** False when the open document cannot take a version (it is shown read-only). */
  canRestore?: boolean;
}

/** The saved versions of a document, newest first, each readable in a page beside the list. */
export function DocumentVersionsDialog({ id, onRestore, onClose, canRestore = true }: DocumentVersionsDialogProps) {
  const { t, i18n } = useTranslation();
  const [versions, setVersions] = useState<DocumentRevision[]>([]);
  const [selected, setSelected] = useState(0);
  const viewer = useFieldEditor(emptyDocument(), { editable: false });

  useLoad(
    () => documentsApi.revisions(id),
    (answer) => {
      setVersions([...answer].reverse());
      setSelected(0);
    },
    (error) => console.error("document versions failed", error),
    [id],
  );

  const chosen = versions[selected] ?? null;
  useEffect(() => {
    if (!viewer || !chosen) return;
    viewer.commands.setContent(readableBody(chosen.body_json) ?? emptyDocument());
  }, [viewer, chosen]);

  return (
    <Modal wide onClose={onClose}>
      <div data-dialog="document-versions">
        <h2 className="mb-4 text-xl font-semibold text-brand-900">{t("documents.versions")}</h2>
        <div className="flex flex-col gap-4 md:flex-row">
          <ul className="max-h-[60vh] w-full shrink-0 space-y-1 overflow-y-auto md:w-52">
            {versions.map((version, index) => (
              <li key={version.id}>
                <button
                  type="button"
                  onClick={() => setSelected(index)}
                  aria-pressed={index === selected}
                  className={`w-full cursor-pointer rounded-lg px-3 py-2 text-left ${
                    index === selected ? "bg-brand-50 text-brand-900" : "hover:bg-slate-50"
                  }`}
                  data-version={versions.length - index}
                >
                  <span className="block font-medium">{t("notes.version", { n: versions.length - index })}</span>
                  <span className="block text-xs text-slate-600">{formatDateTime(version.created_at, i18n.language)}</span>
                </button>
              </li>
            ))}
          </ul>
          {/* The preview scrolls on its own: a keyboard reaches it as one named stop. */}
          <div
            role="region"
            tabIndex={0}
            aria-label={t("notes.version", { n: versions.length - selected })}
            className="doc-paper max-h-[60vh] min-w-0 flex-1 overflow-y-auto rounded-lg bg-slate-100 p-3 focus-visible:outline-2 focus-visible:outline-brand-500"
            data-version-preview=""
          >
            {chosen ? <p className="mb-2 font-bold" data-version-title="">{chosen.title}</p> : null}
            {viewer ? <DocumentPaper editor={viewer} label={chosen?.title ?? t("editor.body")} /> : null}
          </div>
        </div>
        <div className="mt-5 flex justify-end gap-2">
          <Button variant="ghost" onClick={onClose}>
            {t("common.close")}
          </Button>
          <Button
            disabled={!canRestore || chosen === null || selected === 0}
            onClick={() => chosen && onRestore(chosen)}
            data-action="restore-version"
          >
            {t("documents.restore")}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
