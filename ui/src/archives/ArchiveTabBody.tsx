// The body of the open archive's tab shown: the notes and details drawn here, the other tabs by
// the screens given in the view's slots (empty while a slot is absent).

import type { CaseFilter, Profile } from "../api";
import type { ArchiveTab, ArchiveViewSlots } from "./archiveSlots";
import { DetailsTab } from "./DetailsTab";
import { NotesTab } from "./NotesTab";
import type { Archive, Case } from "./types";

export interface ArchiveTabBodyProps {
  tab: ArchiveTab;
  archiveId: string;
  detail: Archive | null;
  profile: Profile | null;
  filter: CaseFilter;
  cases: readonly Case[];
  slots: ArchiveViewSlots;
  hasPhoto: boolean;
  attachmentsKey: number;
  attachmentsVisit: number;
  onCasesChanged: () => void;
  onAttachmentsChanged: () => void;
  onSaved: (detail: Archive) => void;
  onPhoto: (hasPhoto: boolean) => void;
}

export function ArchiveTabBody({
  tab,
  archiveId,
  detail,
  profile,
  filter,
  cases,
  slots,
  hasPhoto,
  attachmentsKey,
  attachmentsVisit,
  onCasesChanged,
  onAttachmentsChanged,
  onSaved,
  onPhoto,
}: ArchiveTabBodyProps) {
  const { documents: Documents, attachments: Attachments, research: Research, history: History } = slots;
  switch (tab) {
    case "notes":
      return <NotesTab archiveId={archiveId} caseFilter={filter} cases={cases} />;
    case "documents":
      return Documents && detail ? (
        <Documents archive={detail} profile={profile} caseFilter={filter} cases={cases} onChanged={onCasesChanged} />
      ) : null;
    case "attachments":
      return (
        <>
          {Attachments ? (
            <Attachments
              key={attachmentsVisit}
              archiveId={archiveId}
              caseFilter={filter}
              cases={cases}
              refreshKey={attachmentsKey}
              visit={attachmentsVisit}
              onChanged={onCasesChanged}
            />
          ) : null}
        </>
      );
    case "research":
      return Research ? (
        <Research archiveId={archiveId} caseFilter={filter} cases={cases} onChanged={onAttachmentsChanged} />
      ) : null;
    case "details":
      return detail ? (
        <DetailsTab key={detail.archive.id} detail={detail} onSaved={onSaved} hasPhoto={hasPhoto} onPhoto={onPhoto} />
      ) : null;
    case "history":
      return History ? <History archiveId={archiveId} cases={cases} caseFilter={filter} /> : null;
  }
}
