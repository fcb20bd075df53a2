// What the documents tab holds: the list within the case filter with its search, filters and
// sort, the document open, the dialog shown and the delete asked, the banner, and the actions
// on documents (create from a template, move, copy, delete).

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { caseIdOfFilter, documentsApi, type CaseFilter, type Document, type DocumentListItem, type Profile } from "../api";
import { moveOrCopyItem, type Case, type MoveCopyTarget } from "../archives";
import { type Message, failed, said } from "../kit";
import type { ListPeriod } from "../lists";
import { compactJson } from "./editor";
import { composedTitle } from "./exportName";
import { fieldValues, fillLanguage, fillPlaceholders, type ArchiveDetail } from "./fields";
import {
  useContentSearch,
  useDocumentList,
  useDocumentsPreparing,
  visibleDocuments,
  type DocumentSort,
  type FieldsFilter,
} from "./listState";
import type { TemplatePick } from "./TemplatePicker";

export interface DocumentsTabInputs {
  archive: ArchiveDetail | null;
  profile: Profile | null;
  caseFilter: CaseFilter;
  cases: readonly Case[];
  onChanged: () => void;
}

export function useDocumentsTab({ archive, profile, caseFilter, cases, onChanged }: DocumentsTabInputs) {
  const { i18n } = useTranslation();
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
  const { progress: preparing, ends: prepared } = useDocumentsPreparing();
  const { documents, reload: loadList } = useDocumentList(archiveId, caseFilter, showError, prepared);
  const hits = useContentSearch(archiveId, caseFilter, query, documents, prepared);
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
      setMessage(await moveOrCopyItem(documentsApi, action, doc, target));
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

  const imported = (title: string) => {
    setDialog(null);
    setMessage({ kind: "success", text: said("cases.imported", { title }) });
    void reload();
  };

  const back = () => {
    setOpenDoc(null);
    void reload();
  };

  const active = (fields !== "any" ? 1 : 0) + (period !== "any" ? 1 : 0);

  return {
    active, archiveId, back, caseOf, clear, confirming, create, dialog, documents, fields, imported, loadList,
    message, moveOrCopy, open, openDoc, period, preparing, query, remove, setConfirming, setDialog,
    setFields, setPeriod, setQuery, setSort, sort, visible,
  };
}
