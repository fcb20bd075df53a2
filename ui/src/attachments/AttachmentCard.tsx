// One file of the attachments tab as a card: its thumbnail or kind icon, name, case, size, date
// and note count open it; below, the move/copy menu and the delete with its confirmation.

import { Pin } from "lucide-react";
import { useTranslation } from "react-i18next";
import { vaultUrl, type Attachment } from "../api";
import { caseLabel, MoveCopyMenu, type CaseName, type ListedItemActions } from "../archives";
import { figureText, formatBytes, formatDateTime } from "../format";
import { Badge, BinButton } from "../kit";
import { InlineQuestion, useInlineQuestion } from "../lists";
import { kindIcon } from "./model";

export interface AttachmentCardProps extends ListedItemActions {
  attachment: Attachment;
  caseBadge: CaseName | null;
  cases: readonly CaseName[];
  confirming: boolean;
}

/** A file of the list; the buttons report through the callbacks. */
export function AttachmentCard(props: AttachmentCardProps) {
  const { attachment, caseBadge, cases, confirming } = props;
  const { t, i18n } = useTranslation();
  const question = useInlineQuestion(confirming, props.onCancelDelete);
  const Icon = kindIcon(attachment);
  return (
    <div
      className="flex flex-col overflow-hidden rounded-2xl border border-slate-200 bg-white shadow-sm"
      data-attachment={attachment.filename}
    >
      <button
        type="button"
        className="block w-full cursor-pointer text-left hover:bg-brand-50/50"
        data-action="open-attachment"
        onClick={props.onOpen}
      >
        <div className="flex h-24 items-center justify-center overflow-hidden bg-slate-100">
          {attachment.kind === "image" ? (
            <img
              src={vaultUrl(attachment.id)}
              alt=""
              loading="lazy"
              draggable={false}
              className="h-full w-full object-cover"
            />
          ) : (
            <Icon className="size-10 text-brand-700/70" aria-hidden="true" />
          )}
        </div>
        <div className="space-y-1 px-4 pt-3">
          <p className="truncate font-medium text-slate-900" title={attachment.filename}>
            {attachment.filename}
          </p>
          <p className="flex flex-wrap items-center gap-x-1 gap-y-1 text-xs text-slate-500">
            {caseBadge ? (
              <Badge tone="blue" className="mr-1 max-w-full truncate">
                {caseLabel(caseBadge)}
              </Badge>
            ) : null}
            <span>{figureText(attachment.size, i18n.language, formatBytes)}</span>
            <span>·</span>
            <span>{formatDateTime(attachment.created_at, i18n.language)}</span>
            {attachment.annotation_count > 0 ? (
              <>
                <span>·</span>
                <span className="inline-flex items-center gap-0.5" data-note-count={attachment.annotation_count}>
                  <Pin className="size-3" aria-hidden="true" />
                  {attachment.annotation_count}
                </span>
              </>
            ) : null}
          </p>
        </div>
      </button>
      <div className="mt-auto flex items-center justify-end gap-1 px-3 py-2">
        {confirming ? (
          <div className="flex flex-wrap items-center gap-2 text-sm" data-delete-confirm="">
            <InlineQuestion
              keys={question}
              question={t("attachments.confirmDelete")}
              questionClassName="text-slate-700"
              buttonClassName="!px-3 !py-1.5"
              yesAction="confirm-delete"
              noAction="cancel-delete"
              onYes={props.onDelete}
            />
          </div>
        ) : (
          <>
            <MoveCopyMenu
              itemId={attachment.id}
              currentCaseId={attachment.case_id}
              cases={cases}
              onMove={props.onMove}
              onCopy={props.onCopy}
            />
            <BinButton
              ref={question.ask}
              className="!px-2.5"
              label={t("notes.delete")}
              data-action="delete-attachment"
              onClick={props.onAskDelete}
            />
          </>
        )}
      </div>
    </div>
  );
}
