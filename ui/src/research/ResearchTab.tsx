import { Bookmark, Search } from "lucide-react";
import { useState, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { caseIdOfFilter, type CaseFilter } from "../api";
import type { CaseName } from "../archives";
import { Button, Card } from "../kit";
import { SavedResearchList } from "./SavedResearchList";

/** Where the search of the research tab saves what the lawyer keeps. */
export interface ResearchSaveTarget {
  archiveId: string;
  cases: readonly CaseName[];
  defaultCaseId: string | null;
  /** Called after each successful save, attachment or quote. */
  onSaved: () => void;
}

export interface ResearchTabProps {
  archiveId: string;
  caseFilter: CaseFilter;
  cases: readonly CaseName[];
  /** The archive view's refresh of its other tabs. */
  onChanged: () => void;
  /** The case-law search shown under "search"; until it is given, that sub-tab holds its intro. */
  search?: ComponentType<{ target: ResearchSaveTarget }>;
}

type SubTab = "saved" | "search";

/** The research tab of an archive: what is saved to it, and the search that saves into it. */
export function ResearchTab({ archiveId, caseFilter, cases, onChanged, search: SearchPanel }: ResearchTabProps) {
  const { t } = useTranslation();
  const [sub, setSub] = useState<SubTab>("saved");
  const [reload, setReload] = useState(0);

  const target: ResearchSaveTarget = {
    archiveId,
    cases,
    defaultCaseId: caseIdOfFilter(caseFilter),
    onSaved: () => {
      setReload((n) => n + 1);
      onChanged();
    },
  };

  return (
    <div className="space-y-4" data-research-tab="">
      <div className="flex gap-2">
        <Button variant={sub === "saved" ? "primary" : "secondary"} data-subtab="saved" onClick={() => setSub("saved")}>
          <Bookmark className="size-4" aria-hidden="true" />
          {t("research.savedTab")}
        </Button>
        <Button variant={sub === "search" ? "primary" : "secondary"} data-subtab="search" onClick={() => setSub("search")}>
          <Search className="size-4" aria-hidden="true" />
          {t("research.searchTab")}
        </Button>
      </div>
      {/* The search lives as long as the tab: a search and its results survive switching. */}
      <div hidden={sub !== "search"} data-research-search="">
        {SearchPanel ? (
          <SearchPanel target={target} />
        ) : (
          <Card>
            <p className="text-slate-600">{t("research.intro")}</p>
          </Card>
        )}
      </div>
      {sub === "saved" ? (
        <SavedResearchList
          key={reload}
          archiveId={archiveId}
          caseFilter={caseFilter}
          cases={cases}
          onSearch={() => setSub("search")}
        />
      ) : null}
    </div>
  );
}
