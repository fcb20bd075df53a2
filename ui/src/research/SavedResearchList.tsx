// The research saved to the open archive within the case filter; an item opens in the list's
// place, and the way back returns to the list.

import { useTranslation } from "react-i18next";
import type { CaseFilter } from "../api";
import type { CaseName } from "../archives";
import { Alert, Button, Card, useSay } from "../kit";
import { SavedResearchItem } from "./SavedResearchItem";
import { SavedResearchRow } from "./SavedResearchRow";
import { useSavedResearchList } from "./useSavedResearchList";

export interface SavedResearchListProps {
  archiveId: string;
  caseFilter: CaseFilter;
  cases: readonly CaseName[];
  onSearch: () => void;
}

/** The research saved to the archive within the case filter; an item opens in its place. */
export function SavedResearchList({ archiveId, caseFilter, cases, onSearch }: SavedResearchListProps) {
  const { t } = useTranslation();
  const say = useSay();
  const list = useSavedResearchList(archiveId, caseFilter);
  const { items, message } = list;

  if (list.opened !== null) return <SavedResearchItem id={list.opened} onBack={list.closeItem} />;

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
          <SavedResearchRow
            key={item.id}
            item={item}
            caseFilter={caseFilter}
            cases={cases}
            confirming={list.confirming === item.id}
            onOpen={() => list.setOpened(item.id)}
            onConfirming={(asking) => list.setConfirming(asking ? item.id : null)}
            onRemove={() => void list.remove(item)}
            onTransfer={(target, action) => void list.transfer(item, target, action)}
          />
        ))
      )}
    </div>
  );
}
