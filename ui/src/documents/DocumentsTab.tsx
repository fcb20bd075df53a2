// The documents tab of an open archive: the list within the case filter with its search,
// filters and sort; each row opens, moves, copies or deletes its document; new documents start
// from the template picker with their fields filled; documents of other cases can be imported.
// An open document takes the tab's place until the user goes back.

import { CircleCheck, FileInput, FileText, Plus, Trash2, TriangleAlert } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { caseIdOfFilter, documentsApi, type CaseFilter, type Document, type DocumentListItem, type Profile } from "../api";
import { caseLabel, MoveCopyMenu, type Case, type MoveCopyTarget } from "../archives";
import { formatDateTime, localeTag } from "../format";
import { Alert, Badge, Button, Card, type Message, failed, said, useSay } from "../kit";
import { FilterGroup, FilterOption, ListToolbar, listPeriods, type ListPeriod } from "../lists";
import { DocumentEditor } from "./DocumentEditor";
import { compactJson } from "./editor";
import { composedTitle } from "./exportName";
import { fieldValues, fillLanguage, fillPlaceholders, type ArchiveDetail } from "./fields";
import { ImportDocumentsDialog } from "./ImportDocumentsDialog";
import {
  useContentSearch,
  useDocumentList,
  useDocumentsPreparing,
  visibleDocuments,
  type DocumentSort,
  type FieldsFilter,
} from "./listState";
import { TemplatePicker, type TemplatePick } from "./TemplatePicker";

export interface DocumentsTabProps {
  archive: ArchiveDetail | null;
  profile: Profile | null;
  caseFilter: CaseFilter;
  cases: readonly Case[];
  onChanged: () => void;
}

const fieldsFilters: readonly FieldsFilter[] = ["any", "missing", "complete"];
const sorts: readonly DocumentSort[] = ["recent", "oldest", "title"];

export function DocumentsTab({ archive, profile, caseFilter, cases, onChanged }: DocumentsTabProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const archiveId = archive?.archive.id ?? null;

  const [message, setMessage] = useState<Message | null>(null);
  const [openDoc, setOpenDoc] = useState<Document | null>(null);
  const [dialog, setDialog] = useState<"new" | "import" | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [fields, setFields] = useState<FieldsFilter>("any");
  const [period, setPeriod] = useState<ListPeriod>("any");
  const [sort, setSort] = useState<DocumentSort>("recent");

  const showError = (error: unknown) => setMessage({ kind: "error", text: failed(error) });
  const { documents, reload: loadList } = useDocumentList(archiveId, caseFilter, showError);
  const hits = useContentSearch(archiveId, caseFilter, query, documents);
  const preparing = useDocumentsPreparing();
  const visible = visibleDocuments(documents, query, hits, fields, period, sort, i18n.language);

  const reload = async () => {
    await loadList();
    onChanged();
  };

  const caseOf = (id: string | null) => (id === null ? undefined : cases.find((c) => c.id === id));

  const open = async (id: string) => {
    try {
      setOpenDoc(await documentsApi.get(id));
    } catch (error) {
      showError(error);
    }
  };

  const create = async (pick: TemplatePick) => {
    if (!archive || archiveId === null) return;
    setDialog(null);
    const target = caseIdOfFilter(caseFilter);
    const lang = pick.locale ?? fillLanguage(i18n.language);
    const values = await fieldValues(profile, archive, lang, caseOf(target) ?? null);
    const body = fillPlaceholders(pick.body, values);
    const title = composedTitle(pick.name, pick.ref !== null, archive.archive.display_name);
    try {
      const created = await documentsApi.create(archiveId, target, title, compactJson(body), pick.ref);
      await reload();
      setOpenDoc(created);
    } catch (error) {
      showError(error);
    }
  };

  const moveOrCopy = async (doc: DocumentListItem, target: MoveCopyTarget, action: "move" | "copy") => {
    try {
      if (action === "move") await documentsApi.move(doc.id, target.id);
      else await documentsApi.copy(doc.id, target.id);
      setMessage({
        kind: "success",
        text: said(action === "move" ? "cases.moved" : "cases.copied", { title: doc.title, target: target.label }),
      });
      await reload();
    } catch (error) {
      showError(error);
    }
  };

  const remove = async (id: string) => {
    try {
      await documentsApi.remove(id);
      setConfirming(null);
      await reload();
    } catch (error) {
      showError(error);
    }
  };

  const clear = () => {
    setQuery("");
    setFields("any");
    setPeriod("any");
  };

  if (openDoc) {
    const legalCase = caseOf(openDoc.case_id) ?? null;
    return (
      <DocumentEditor
        key={openDoc.id}
        doc={openDoc}
        archive={archive}
        profile={profile}
        legalCase={legalCase}
        onChanged={() => void loadList()}
        onBack={() => {
          setOpenDoc(null);
          void reload();
        }}
      />
    );
  }

  const active = (fields !== "any" ? 1 : 0) + (period !== "any" ? 1 : 0);

  return (
    <div className="space-y-4" data-documents-tab="">
      <div className="flex flex-wrap justify-end gap-2">
        {caseFilter !== "all" && cases.length > 0 ? (
          <Button variant="secondary" onClick={() => setDialog("import")} data-action="import-documents">
            <FileInput className="size-4" aria-hidden="true" />
            {t("cases.importButton")}
          </Button>
        ) : null}
        <Button onClick={() => setDialog("new")} data-action="new-document">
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
        <ListToolbar
          id="documents"
          query={query}
          onQuery={setQuery}
          placeholder={t("documents.searchPlaceholder")}
          active={active}
          onClear={clear}
          sort={sort}
          sorts={sorts.map((value) => ({ value, label: t(`list.sorts.${value}`) }))}
          onSort={(value) => setSort(value as DocumentSort)}
          shown={visible.length}
          total={documents.length}
          filters={
            <>
              <FilterGroup title={t("documents.filterFields")}>
                {fieldsFilters.map((value) => (
                  <FilterOption
                    key={value}
                    type="radio"
                    name="documents-fields"
                    checked={fields === value}
                    onChange={() => setFields(value)}
                    label={t(`documents.fields.${value}`)}
                    testId={`fields-${value}`}
                  />
                ))}
              </FilterGroup>
              <FilterGroup title={t("documents.filterModified")}>
                {listPeriods.map((value) => (
                  <FilterOption
                    key={value}
                    type="radio"
                    name="documents-period"
                    checked={period === value}
                    onChange={() => setPeriod(value)}
                    label={t(`list.periods.${value}`)}
                    testId={`period-${value}`}
                  />
                ))}
              </FilterGroup>
            </>
          }
        />
      ) : null}
      {documents.length > 0 && preparing ? (
        <p role="status" className="text-sm text-slate-600" data-documents-preparing="">
          {t("documents.preparing", {
            done: new Intl.NumberFormat(localeTag(i18n.language)).format(preparing.done),
            total: new Intl.NumberFormat(localeTag(i18n.language)).format(preparing.total),
          })}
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
          <button type="button" className="cursor-pointer text-brand-700 underline" onClick={clear}>
            {t("list.showAll")}
          </button>
        </Card>
      ) : (
        <ul className="space-y-2" data-documents-list="">
          {visible.map((doc) => {
            const docCase = caseOf(doc.case_id);
            return (
              <li
                key={doc.id}
                className="flex flex-wrap items-center gap-3 rounded-xl border border-slate-200 bg-white p-3"
                data-document-row={doc.id}
              >
                <button
                  type="button"
                  onClick={() => void open(doc.id)}
                  className="flex min-w-0 flex-1 cursor-pointer items-start gap-3 text-left"
                  data-action="open-document-title"
                >
                  <FileText className="mt-0.5 size-5 shrink-0 text-brand-700" aria-hidden="true" />
                  <span className="min-w-0">
                    <span className="block truncate font-medium text-brand-900" data-document-title-text="">
                      {doc.title}
                    </span>
                    <span className="mt-0.5 flex flex-wrap items-center gap-2 text-xs text-slate-500">
                      {caseFilter === "all" && docCase ? <Badge tone="blue">{caseLabel(docCase)}</Badge> : null}
                      <span>
                        {formatDateTime(doc.updated_at, i18n.language)}
                        {" · "}
                        {t("notes.versions", { count: doc.revision_count })}
                      </span>
                    </span>
                  </span>
                </button>
                {doc.missing_fields.length > 0 ? (
                  <Badge tone="amber" icon={TriangleAlert} title={doc.missing_fields.join(", ")} data-missing={doc.missing_fields.length}>
                    {t("editor.missing", { count: doc.missing_fields.length })}
                  </Badge>
                ) : (
                  <Badge tone="green" icon={CircleCheck} data-missing="0">
                    {t("documents.complete")}
                  </Badge>
                )}
                <div className="flex items-center gap-1">
                  {confirming === doc.id ? (
                    <>
                      <span className="text-sm text-slate-700">{t("documents.confirmDelete")}</span>
                      <Button
                        variant="secondary"
                        className="!border-red-300 !text-red-700"
                        onClick={() => void remove(doc.id)}
                        data-action="confirm-delete-document"
                      >
                        {t("notes.yes")}
                      </Button>
                      <Button variant="ghost" onClick={() => setConfirming(null)}>
                        {t("notes.no")}
                      </Button>
                    </>
                  ) : (
                    <>
                      <Button variant="ghost" onClick={() => void open(doc.id)} data-action="open-document">
                        {t("documents.open")}
                      </Button>
                      <MoveCopyMenu
                        itemId={doc.id}
                        currentCaseId={doc.case_id}
                        cases={cases}
                        onMove={(target) => void moveOrCopy(doc, target, "move")}
                        onCopy={(target) => void moveOrCopy(doc, target, "copy")}
                      />
                      <Button
                        variant="ghost"
                        className="!px-2 text-red-600"
                        title={t("documents.delete")}
                        aria-label={t("documents.delete")}
                        onClick={() => setConfirming(doc.id)}
                        data-action="delete-document"
                      >
                        <Trash2 className="size-4" aria-hidden="true" />
                      </Button>
                    </>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      )}

      {dialog === "new" ? <TemplatePicker onPick={(pick) => void create(pick)} onCancel={() => setDialog(null)} /> : null}
      {dialog === "import" && archiveId !== null ? (
        <ImportDocumentsDialog
          archiveId={archiveId}
          caseFilter={caseFilter}
          cases={cases}
          onCancel={() => setDialog(null)}
          onImported={(title) => {
            setDialog(null);
            setMessage({ kind: "success", text: said("cases.imported", { title }) });
            void reload();
          }}
        />
      ) : null}
    </div>
  );
}
