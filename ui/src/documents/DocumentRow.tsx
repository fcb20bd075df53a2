// One document in the documents tab's list: its title, case, date and versions (which open it),
// whether its fields are all filled, and its open, move/copy and delete buttons.

import { CircleCheck, FileText, Hourglass, TriangleAlert } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { DocumentListItem } from "../api";
import { caseLabel, MoveCopyMenu, type Case, type ListedItemActions } from "../archives";
import { formatDateTime } from "../format";
import { Badge, Button } from "../kit";
import { RowDelete } from "../lists";

export interface DocumentRowProps extends ListedItemActions {
  doc: DocumentListItem;
  /** The case shown beside the date (under the filter all), or null. */
  caseBadge: Case | null;
  cases: readonly Case[];
  confirming: boolean;
}

export function DocumentRow({ doc, caseBadge, cases, confirming, ...on }: DocumentRowProps) {
  const { t, i18n } = useTranslation();
  return (
    <li
      className="flex flex-wrap items-center gap-3 rounded-xl border border-slate-200 bg-white p-3"
      data-document-row={doc.id}
    >
      <button
        type="button"
        onClick={on.onOpen}
        className="flex min-w-0 flex-1 cursor-pointer items-start gap-3 text-left"
        data-action="open-document-title"
      >
        <FileText className="mt-0.5 size-5 shrink-0 text-brand-700" aria-hidden="true" />
        <span className="min-w-0">
          <span className="block truncate font-medium text-brand-900" data-document-title-text="">
            {doc.title}
          </span>
          <span className="mt-0.5 flex flex-wrap items-center gap-2 text-xs text-slate-500">
            {caseBadge ? <Badge tone="blue">{caseLabel(caseBadge)}</Badge> : null}
            <span>
              {formatDateTime(doc.updated_at, i18n.language)}
              {" · "}
              {t("notes.versions", { count: doc.revision_count })}
            </span>
          </span>
        </span>
      </button>
      {doc.missing_fields === null ? (
        <Badge icon={Hourglass} data-fields-pending="">
          {t("documents.fieldsPending")}
        </Badge>
      ) : doc.missing_fields.length > 0 ? (
        <Badge tone="amber" icon={TriangleAlert} title={doc.missing_fields.join(", ")} data-missing={doc.missing_fields.length}>
          {t("editor.missing", { count: doc.missing_fields.length })}
        </Badge>
      ) : (
        <Badge tone="green" icon={CircleCheck} data-missing="0">
          {t("documents.complete")}
        </Badge>
      )}
      <div className="flex items-center gap-1">
        <RowDelete
          asking={confirming}
          question={t("documents.confirmDelete")}
          questionClassName="text-sm text-slate-700"
          label={t("documents.delete")}
          action="delete-document"
          confirmAction="confirm-delete-document"
          onAsk={on.onAskDelete}
          onYes={on.onDelete}
          onNo={on.onCancelDelete}
        >
          <Button variant="ghost" onClick={on.onOpen} data-action="open-document">
            {t("documents.open")}
          </Button>
          <MoveCopyMenu itemId={doc.id} currentCaseId={doc.case_id} cases={cases} onMove={on.onMove} onCopy={on.onCopy} />
        </RowDelete>
      </div>
    </li>
  );
}
