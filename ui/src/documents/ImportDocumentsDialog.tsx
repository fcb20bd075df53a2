import { FileText, Plus } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { caseIdOfFilter, documentsApi, type CaseFilter, type DocumentListItem } from "../api";
import { caseLabel, type CaseName } from "../archives/caseLabels";
import { useErrorText } from "../errors/useErrorText";
import { formatDateTime } from "../format";
import { Modal } from "../frame/Modal";
import { Alert, Button, useLoad } from "../kit";

export interface ImportDocumentsDialogProps {
  archiveId: string;
  caseFilter: CaseFilter;
  cases: readonly CaseName[];
  onImported: (title: string) => void;
  onCancel: () => void;
}

/** Copies a document of another case (or of the general part) into the case shown. */
export function ImportDocumentsDialog({ archiveId, caseFilter, cases, onImported, onCancel }: ImportDocumentsDialogProps) {
  const { t, i18n } = useTranslation();
  const errorText = useErrorText();
  const target = caseIdOfFilter(caseFilter);
  const [documents, setDocuments] = useState<DocumentListItem[]>([]);
  const [error, setError] = useState<string | null>(null);

  useLoad(
    () => documentsApi.list(archiveId, "all"),
    (answer) => {
      setDocuments(answer.filter((doc) => doc.case_id !== target));
    },
    (failure) => setError(errorText(failure)),
    [archiveId, target, errorText],
  );

  const targetCase = cases.find((c) => c.id === target);
  const targetLabel = targetCase ? caseLabel(targetCase) : t("cases.general");
  const groups = [
    { id: "general", label: t("cases.general"), docs: documents.filter((doc) => doc.case_id === null) },
    ...cases.map((c) => ({ id: c.id, label: caseLabel(c), docs: documents.filter((doc) => doc.case_id === c.id) })),
  ].filter((group) => group.docs.length > 0);

  const copy = async (doc: DocumentListItem) => {
    try {
      await documentsApi.copy(doc.id, target);
      onImported(doc.title);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  return (
    <Modal wide onClose={onCancel}>
      <div className="space-y-4" data-dialog="import-documents">
        <h2 className="text-xl font-semibold text-brand-900">{t("cases.importTitle", { target: targetLabel })}</h2>
        <p className="text-sm text-slate-600">{t("cases.importHint")}</p>
        {error !== null ? <Alert kind="error">{error}</Alert> : null}
        {groups.length === 0 ? <p className="text-slate-500">{t("cases.importNone")}</p> : null}
        {groups.map((group) => (
          <section key={group.id} className="space-y-1.5">
            <h3 className="font-semibold text-slate-700">{group.label}</h3>
            {group.docs.map((doc) => (
              <button
                key={doc.id}
                type="button"
                onClick={() => void copy(doc)}
                className="flex w-full cursor-pointer items-center gap-3 rounded-lg border border-slate-200 px-3 py-2 text-left hover:bg-brand-50"
                data-import-document={doc.id}
              >
                <FileText className="size-4 shrink-0 text-slate-500" aria-hidden="true" />
                <span className="min-w-0 flex-1">
                  <span className="block truncate">{doc.title}</span>
                  <span className="block text-xs text-slate-500">{formatDateTime(doc.updated_at, i18n.language)}</span>
                </span>
                <span className="flex items-center gap-1 text-sm text-brand-700">
                  <Plus className="size-4" aria-hidden="true" />
                  {t("cases.import")}
                </span>
              </button>
            ))}
          </section>
        ))}
        <div className="flex justify-end">
          <Button variant="ghost" onClick={onCancel}>
            {t("common.close")}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
