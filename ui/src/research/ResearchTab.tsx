import { Bookmark, Search } from "lucide-react";
import { useState, type ComponentType, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useKeptState } from "../frame/keptDrafts";
import { caseIdOfFilter, type CaseFilter, type PickedFiles } from "../api";
import type { CaseName } from "../archives";
import { Button, Card } from "../kit";
import { SavedResearchList } from "./SavedResearchList";

/**
 * The archive's import of picked files: asks about names already in the place first, then
 * imports. Answers the attachments added, or null when the lawyer cancelled.
 */
export interface ResearchFileImport {
  attach: (picked: PickedFiles, archiveId: string, caseId: string | null, placeLabel: string) => Promise<unknown[] | null>;
  /** The name question while it is asked; shown where the import is used. */
  dialog: ReactNode;
}

/** Where the search of the research tab saves what the lawyer keeps. */
export interface ResearchSaveTarget {
  archiveId: string;
  cases: readonly CaseName[];
  defaultCaseId: string | null;
  /** Called after each successful save, attachment or quote. */
  onSaved: () => void;
  /** Imports downloaded files into the archive; absent where no import flow was given. */
  importFiles?: ResearchFileImport["attach"];
}

export interface ResearchTabProps {
  archiveId: string;
  caseFilter: CaseFilter;
  cases: readonly CaseName[];
  /** The archive view's refresh of its other tabs. */
  onChanged: () => void;
  /** The case-law search shown under "search"; until it is given, that sub-tab holds its intro. */
  search?: ComponentType<{ target: ResearchSaveTarget }>;
  /** The attachments' import of picked files, for the files downloaded from court sites. */
  fileImport?: ResearchFileImport;
}

type SubTab = "saved" | "search";

/** The research tab of an archive: what is saved to it, and the search that saves into it. */
export function ResearchTab({ archiveId, caseFilter, cases, onChanged, search: SearchPanel, fileImport }: ResearchTabProps) {
  const { t } = useTranslation();
  // The sub-tab comes back as it was left, with the search and its results (kept by the search).
  const [sub, setSub] = useKeptState<SubTab>("research:sub", "saved");
  const [reload, setReload] = useState(0);

  const target: ResearchSaveTarget = {
    archiveId,
    cases,
    defaultCaseId: caseIdOfFilter(caseFilter),
    onSaved: () => {
      setReload((n) => n + 1);
      onChanged();
    },
    importFiles: fileImport?.attach,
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
      {fileImport?.dialog}
    </div>
  );
}
