// The attachments tab of an open archive: the files within the case filter as cards with their
// search, filters and sort, the import of picked files, and the file opened in the viewer, which
// takes the tab's place until the user goes back.

import { Paperclip, ShieldCheck } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { CaseFilter } from "../api";
import type { CaseName } from "../archives";
import { Alert, Button, Card, useSay } from "../kit";
import { AttachmentCard } from "./AttachmentCard";
import { AttachmentsToolbar } from "./AttachmentsToolbar";
import { AttachmentViewer } from "./AttachmentViewer";
import { useAttachmentsTab } from "./useAttachmentsTab";

export { searchDelayMs } from "./useAttachmentsTab";

export interface AttachmentsTabProps {
  archiveId: string;
  caseFilter: CaseFilter;
  cases: readonly CaseName[];
  /** Raised by the archive view after dropped files were imported: any change reloads. */
  refreshKey: number;
  onChanged: () => void;
}

/** The files attached to the open archive: list, search, filters, import, move, copy, delete. */
export function AttachmentsTab(props: AttachmentsTabProps) {
  const { caseFilter, cases } = props;
  const { t } = useTranslation();
  const say = useSay();
  const tab = useAttachmentsTab(props);
  const { list, shown, message } = tab;

  if (tab.opened) return <AttachmentViewer key={tab.opened.id} attachment={tab.opened} onBack={tab.back} />;

  return (
    <div className="space-y-4" data-attachments-tab="">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <p className="flex items-center gap-2 text-sm text-slate-600">
          <ShieldCheck className="size-4 shrink-0 text-emerald-600" aria-hidden="true" />
          {t("attachments.encryptedHint")}
        </p>
        <Button busy={tab.busy} data-action="attach-files" onClick={() => void tab.attachPicked()}>
          <Paperclip className="size-4" aria-hidden="true" />
          {t("attachments.add")}
        </Button>
      </div>

      {message !== null ? (
        <div data-attachments-msg={message.kind}>
          <Alert kind={message.kind}>{say(message.text)}</Alert>
        </div>
      ) : null}

      {list.length > 0 ? (
        <AttachmentsToolbar
          query={tab.query}
          onQuery={tab.setQuery}
          filters={tab.filters}
          active={tab.active}
          onClear={tab.clearFilters}
          sort={tab.sort}
          onSort={tab.setSort}
          shown={shown.length}
          total={list.length}
        />
      ) : null}

      {list.length === 0 ? (
        <Card className="flex flex-col items-center gap-3 text-center text-slate-500">
          <Paperclip className="size-12 text-slate-300" aria-hidden="true" />
          <p>{t("attachments.empty")}</p>
        </Card>
      ) : shown.length === 0 ? (
        <Card className="space-y-3 text-center text-slate-500" data-no-matches="">
          <p>{t("list.noMatches")}</p>
          <Button variant="secondary" onClick={tab.clearFilters}>
            {t("list.showAll")}
          </Button>
        </Card>
      ) : (
        <div className="grid grid-cols-2 gap-3 md:grid-cols-3 lg:grid-cols-4 2xl:grid-cols-5" data-attachment-grid="">
          {shown.map((attachment) => (
            <AttachmentCard
              key={attachment.id}
              attachment={attachment}
              caseBadge={caseFilter === "all" ? (cases.find((c) => c.id === attachment.case_id) ?? null) : null}
              cases={cases}
              confirming={tab.confirm === attachment.id}
              onOpen={() => tab.open(attachment)}
              onMove={(target) => void tab.moveOrCopy(attachment, target, "move")}
              onCopy={(target) => void tab.moveOrCopy(attachment, target, "copy")}
              onAskDelete={() => tab.setConfirm(attachment.id)}
              onCancelDelete={() => tab.setConfirm(null)}
              onDelete={() => void tab.remove(attachment.id)}
            />
          ))}
        </div>
      )}

      <p className="text-center text-sm text-slate-500">{t("attachments.dropHint")}</p>
      {tab.dialog}
    </div>
  );
}
