// The documents tab of an open archive: the list within the case filter with its search,
// filters and sort; each row opens, moves, copies or deletes its document; new documents start
// from the template picker with their fields filled; documents of other cases can be imported.
// An open document takes the tab's place until the user goes back.

import { FileInput, FileText, Plus } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { CaseFilter, Profile } from "../api";
import type { Case } from "../archives";
import { localeTag } from "../format";
import { Alert, Button, Card, useSay } from "../kit";
import { DocumentEditor } from "./DocumentEditor";
import { DocumentRow } from "./DocumentRow";
import { DocumentsToolbar } from "./DocumentsToolbar";
import type { ArchiveDetail } from "./fields";
import { ImportDocumentsDialog } from "./ImportDocumentsDialog";
import { TemplatePicker } from "./TemplatePicker";
import { useDocumentsTab } from "./useDocumentsTab";

export interface DocumentsTabProps {
  archive: ArchiveDetail | null;
  profile: Profile | null;
  caseFilter: CaseFilter;
  cases: readonly Case[];
  onChanged: () => void;
}

export function DocumentsTab(props: DocumentsTabProps) {
  const { archive, profile, caseFilter, cases } = props;
  const { t, i18n } = useTranslation();
  const say = useSay();
  const tab = useDocumentsTab(props);
  const { documents, visible, message, preparing, archiveId } = tab;

  if (tab.openDoc) {
    return (
      <DocumentEditor
        key={tab.openDoc.id}
        doc={tab.openDoc}
        archive={archive}
        profile={profile}
        legalCase={tab.caseOf(tab.openDoc.case_id) ?? null}
        onChanged={() => void tab.loadList()}
        onBack={tab.back}
      />
    );
  }

  const figure = (n: number) => new Intl.NumberFormat(localeTag(i18n.language)).format(n);

  return (
    <div className="space-y-4" data-documents-tab="">
      <div className="flex flex-wrap justify-end gap-2">
        {caseFilter !== "all" && cases.length > 0 ? (
          <Button variant="secondary" onClick={() => tab.setDialog("import")} data-action="import-documents">
            <FileInput className="size-4" aria-hidden="true" />
            {t("cases.importButton")}
          </Button>
        ) : null}
        <Button onClick={() => tab.setDialog("new")} data-action="new-document">
          <Plus className="size-4" aria-hidden="true" />
          {t("documents.new")}
        </Button>
      </div>

      {message ? (
        <div data-documents-msg={message.kind}>
          <Alert kind={message.kind}>{say(message.text)}</Alert>
        </div>
      ) : null}

      {documents.length > 0 ? (
        <DocumentsToolbar
          query={tab.query}
          onQuery={tab.setQuery}
          fields={tab.fields}
          onFields={tab.setFields}
          period={tab.period}
          onPeriod={tab.setPeriod}
          active={tab.active}
          onClear={tab.clear}
          sort={tab.sort}
          onSort={tab.setSort}
          shown={visible.length}
          total={documents.length}
        />
      ) : null}
      {documents.length > 0 && preparing ? (
        <p role="status" className="text-sm text-slate-600" data-documents-preparing="">
          {t("documents.preparing", { done: figure(preparing.done), total: figure(preparing.total) })}
        </p>
      ) : null}

      {documents.length === 0 ? (
        <Card className="flex items-center gap-3 p-6 text-slate-500">
          <FileText className="size-5" aria-hidden="true" />
          {t("documents.empty")}
        </Card>
      ) : visible.length === 0 ? (
        <Card className="p-6 text-slate-500">
          {t("list.noMatches")}{" "}
          <button type="button" className="cursor-pointer text-brand-700 underline" onClick={tab.clear}>
            {t("list.showAll")}
          </button>
        </Card>
      ) : (
        <ul className="space-y-2" data-documents-list="">
          {visible.map((doc) => (
            <DocumentRow
              key={doc.id}
              doc={doc}
              caseBadge={caseFilter === "all" ? (tab.caseOf(doc.case_id) ?? null) : null}
              cases={cases}
              confirming={tab.confirming === doc.id}
              onOpen={() => void tab.open(doc.id)}
              onMove={(target) => void tab.moveOrCopy(doc, target, "move")}
              onCopy={(target) => void tab.moveOrCopy(doc, target, "copy")}
              onAskDelete={() => tab.setConfirming(doc.id)}
              onCancelDelete={() => tab.setConfirming(null)}
              onDelete={() => void tab.remove(doc.id)}
            />
          ))}
        </ul>
      )}

      {tab.dialog === "new" ? <TemplatePicker onPick={(pick) => void tab.create(pick)} onCancel={() => tab.setDialog(null)} /> : null}
      {tab.dialog === "import" && archiveId !== null ? (
        <ImportDocumentsDialog
          archiveId={archiveId}
          caseFilter={caseFilter}
          cases={cases}
          onCancel={() => tab.setDialog(null)}
          onImported={tab.imported}
        />
      ) : null}
    </div>
  );
}
