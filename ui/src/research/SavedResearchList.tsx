import { FolderOpen, Quote, Scale, Trash } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { researchApi, type CaseFilter } from "../api";
import { caseLabel, MoveCopyMenu, type CaseName, type MoveCopyTarget } from "../archives";
import { formatDateTime } from "../format";
import { Alert, Badge, Button, Card, type Message, failed, said, useSay } from "../kit";
import { ItemMeta, SavedResearchItem } from "./SavedResearchItem";
import type { ResearchItem } from "./types";

export interface SavedResearchListProps {
  archiveId: string;
  caseFilter: CaseFilter;
  cases: readonly CaseName[];
  onSearch: () => void;
}

/** The research saved to the archive within the case filter; an item opens in its place. */
export function SavedResearchList({ archiveId, caseFilter, cases, onSearch }: SavedResearchListProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const [items, setItems] = useState<ResearchItem[]>([]);
  const [opened, setOpened] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [message, setMessage] = useState<Message | null>(null);

  const load = useCallback(async () => {
    try {
      const answer = await researchApi.list(archiveId, caseFilter);
      setItems(Array.isArray(answer) ? answer : []);
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  }, [archiveId, caseFilter]);

  useEffect(() => {
    void load();
  }, [load]);

  if (opened !== null) {
    return (
      <SavedResearchItem
        id={opened}
        onBack={() => {
          setOpened(null);
          void load();
        }}
      />
    );
  }

  const transfer = async (item: ResearchItem, target: MoveCopyTarget, action: "move" | "copy") => {
    try {
      if (action === "move") await researchApi.move(item.id, target.id);
      else await researchApi.copy(item.id, target.id);
      setMessage({
        kind: "success",
        text: said(action === "move" ? "cases.moved" : "cases.copied", { title: item.title, target: target.label }),
      });
      await load();
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  const remove = async (item: ResearchItem) => {
    try {
      await researchApi.remove(item.id);
      setConfirming(null);
      await load();
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  const badge = (item: ResearchItem) => {
    if (caseFilter !== "all" || item.case_id === null) return null;
    const found = cases.find((c) => c.id === item.case_id);
    return found ? (
      <Badge tone="blue" data-item-case="">
        {caseLabel(found)}
      </Badge>
    ) : null;
  };

  return (
    <div className="space-y-3" data-saved-list="">
      {message !== null ? (
        <div data-saved-message={message.kind}>
          <Alert kind={message.kind}>{say(message.text)}</Alert>
        </div>
      ) : null}
      {items.length === 0 ? (
        <Card className="space-y-3 text-center" data-saved-empty="">
          <p className="text-slate-600">{t("research.savedEmpty")}</p>
          <Button data-action="search-case-law" onClick={onSearch}>
            {t("research.searchCaseLaw")}
          </Button>
        </Card>
      ) : (
        items.map((item) => (
          <Card key={item.id} className="!p-3 flex items-start gap-3" data-saved-row={item.id}>
            <button
              type="button"
              className="min-w-0 flex-1 cursor-pointer space-y-1 text-left"
              data-action="open-item"
              onClick={() => setOpened(item.id)}
            >
              <p className="flex items-center gap-2 font-medium text-brand-900">
                {item.kind === "docket" ? (
                  <FolderOpen className="size-4 shrink-0" aria-hidden="true" />
                ) : (
                  <Scale className="size-4 shrink-0" aria-hidden="true" />
                )}
                <span className="truncate">{item.title}</span>
              </p>
              <p className="flex flex-wrap items-center gap-2 text-sm text-slate-600">
                {badge(item)}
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
            {confirming === item.id ? (
              <div className="flex items-center gap-2 text-sm" data-confirm-delete="">
                <span>{t("research.confirmDelete")}</span>
                <Button variant="secondary" data-action="confirm-delete-item" onClick={() => void remove(item)}>
                  {t("notes.yes")}
                </Button>
                <Button variant="ghost" data-action="cancel-delete-item" onClick={() => setConfirming(null)}>
                  {t("notes.no")}
                </Button>
              </div>
            ) : (
              <div className="flex items-center gap-1">
                <MoveCopyMenu
                  itemId={item.id}
                  currentCaseId={item.case_id}
                  cases={cases}
                  onMove={(target) => void transfer(item, target, "move")}
                  onCopy={(target) => void transfer(item, target, "copy")}
                />
                <Button
                  variant="ghost"
                  className="!px-2 !py-1.5"
                  aria-label={t("notes.delete")}
                  title={t("notes.delete")}
                  data-action="delete-item"
                  onClick={() => setConfirming(item.id)}
                >
                  <Trash className="size-4" aria-hidden="true" />
                </Button>
              </div>
            )}
          </Card>
        ))
      )}
    </div>
  );
}
