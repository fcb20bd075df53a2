// One row of the saved research: its kind, title, case, meta line, date saved and number of
// quotes (a click opens it), and its move, copy and delete.

import { FolderOpen, Quote, Scale } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { CaseFilter } from "../api";
import { caseLabel, MoveCopyMenu, type CaseName, type MoveCopyTarget } from "../archives";
import { formatDateTime } from "../format";
import { Badge, BinButton, Card } from "../kit";
import { InlineQuestion, useInlineQuestion } from "../lists";
import { ItemMeta } from "./SavedResearchItem";
import type { ResearchItem } from "./types";

export interface SavedResearchRowProps {
  item: ResearchItem;
  caseFilter: CaseFilter;
  cases: readonly CaseName[];
  confirming: boolean;
  onOpen: () => void;
  onConfirming: (confirming: boolean) => void;
  onRemove: () => void;
  onTransfer: (target: MoveCopyTarget, action: "move" | "copy") => void;
}

export function SavedResearchRow({
  item,
  caseFilter,
  cases,
  confirming,
  onOpen,
  onConfirming,
  onRemove,
  onTransfer,
}: SavedResearchRowProps) {
  const { t, i18n } = useTranslation();
  const question = useInlineQuestion(confirming, () => onConfirming(false));
  // The item's case is named only while every scope is listed.
  const found = caseFilter !== "all" || item.case_id === null ? undefined : cases.find((c) => c.id === item.case_id);
  return (
    <Card className="!p-3 flex items-start gap-3" data-saved-row={item.id}>
      <button type="button" className="min-w-0 flex-1 cursor-pointer space-y-1 text-left" data-action="open-item" onClick={onOpen}>
        <p className="flex items-center gap-2 font-medium text-brand-900">
          {item.kind === "docket" ? (
            <FolderOpen className="size-4 shrink-0" aria-hidden="true" />
          ) : (
            <Scale className="size-4 shrink-0" aria-hidden="true" />
          )}
          <span className="truncate">{item.title}</span>
        </p>
        <p className="flex flex-wrap items-center gap-2 text-sm text-slate-600">
          {found ? (
            <Badge tone="blue" data-item-case="">
              {caseLabel(found)}
            </Badge>
          ) : null}
          <ItemMeta item={item} />
        </p>
        <p className="text-xs text-slate-500">
          {t("research.savedOn", { date: formatDateTime(item.created_at, i18n.language) })}
          {item.quote_count > 0 ? (
            <span data-quote-count="">
              {" · "}
              <Quote className="inline size-3" aria-hidden="true" /> {t("research.quoteCount", { count: item.quote_count })}
            </span>
          ) : null}
        </p>
      </button>
      {confirming ? (
        <div className="flex items-center gap-2 text-sm" data-confirm-delete="">
          <InlineQuestion
            keys={question}
            question={t("research.confirmDelete")}
            yesAction="confirm-delete-item"
            noAction="cancel-delete-item"
            onYes={onRemove}
          />
        </div>
      ) : (
        <div className="flex items-center gap-1">
          <MoveCopyMenu
            itemId={item.id}
            currentCaseId={item.case_id}
            cases={cases}
            onMove={(target) => onTransfer(target, "move")}
            onCopy={(target) => onTransfer(target, "copy")}
          />
          <BinButton
            ref={question.ask}
            className="!px-2 !py-1.5"
            label={t("notes.delete")}
            data-action="delete-item"
            onClick={() => onConfirming(true)}
          />
        </div>
      )}
    </Card>
  );
}
