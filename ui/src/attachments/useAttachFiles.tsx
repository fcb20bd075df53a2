import { TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { attachmentsApi, type Attachment, type NameClash, type PickedFiles } from "../api";
import { formatDateTime } from "../format";
import { Modal } from "../frame/Modal";
import { Button } from "../kit";

/** What the user chose in the duplicate-names dialog. */
export type DuplicateChoice = "cancel" | "all" | "new";

export interface DuplicateNamesDialogProps {
  clashes: readonly NameClash[];
  total: number;
  place: string;
  onChoice: (choice: DuplicateChoice) => void;
}

/** Names picked that already exist where the files are going: add them anyway, only the new, or stop. */
export function DuplicateNamesDialog({ clashes, total, place, onChoice }: DuplicateNamesDialogProps) {
  const { t, i18n } = useTranslation();
  const fresh = total - clashes.length;
  return (
    <Modal onClose={() => onChoice("cancel")}>
      <div className="space-y-4" data-duplicate-dialog="">
        <h2 className="flex items-center gap-2 text-lg font-semibold text-brand-900">
          <TriangleAlert className="size-5 shrink-0 text-amber-600" aria-hidden="true" />
          {t("attachments.duplicates.title", { count: clashes.length, place })}
        </h2>
        <ul className="space-y-2">
          {clashes.map((clash) => (
            <li key={clash.index} data-duplicate={clash.name} className="rounded-lg bg-slate-50 px-3 py-2 text-sm">
              <strong className="block break-all">{clash.name}</strong>
              <span className="text-slate-600">
                {t("attachments.duplicates.existing", {
                  name: clash.existing_name,
                  date: formatDateTime(clash.existing_created_at, i18n.language),
                })}
              </span>
            </li>
          ))}
        </ul>
        <p className="text-sm text-slate-700">{t("attachments.duplicates.question", { count: clashes.length })}</p>
        <div className="flex flex-wrap justify-end gap-2">
          <Button variant="ghost" data-action="duplicates-cancel" onClick={() => onChoice("cancel")}>
            {t("common.cancel")}
          </Button>
          <Button variant="secondary" data-action="duplicates-add-all" onClick={() => onChoice("all")}>
            {t("attachments.duplicates.addAnyway", { count: total })}
          </Button>
          {fresh > 0 ? (
            <Button data-action="duplicates-skip" onClick={() => onChoice("new")}>
              {t("attachments.duplicates.onlyNew", { count: fresh })}
            </Button>
          ) : null}
        </div>
      </div>
    </Modal>
  );
}

interface Asking {
  clashes: NameClash[];
  total: number;
  place: string;
  answer: (choice: DuplicateChoice) => void;
}

export interface AttachFiles {
  /**
   * Imports staged files into the archive (and case), asking first about names already there.
   * Answers the attachments added, or null when the user cancelled; `beforeImport` runs just
   * before the import starts. Failures of the commands pass through.
   */
  attach: (
    picked: PickedFiles,
    archiveId: string,
    caseId: string | null,
    placeLabel: string,
    beforeImport?: () => void,
  ) => Promise<Attachment[] | null>;
  /** The duplicate-names dialog while it is asked; render it where the hook is used. */
  dialog: ReactNode;
}

/** The import of picked or dropped files; each user has its own instance and dialog. */
export function useAttachFiles(): AttachFiles {
  const [asking, setAsking] = useState<Asking | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const attach = useCallback<AttachFiles["attach"]>(async (picked, archiveId, caseId, placeLabel, beforeImport) => {
    const names = picked.names;
    const clashes = await attachmentsApi.nameClashes(archiveId, caseId, names);
    let choice: DuplicateChoice = "all";
    if (clashes.length > 0) {
      if (!live.current) return null;
      choice = await new Promise<DuplicateChoice>((resolve) => {
        setAsking({
          clashes,
          total: names.length,
          place: placeLabel,
          answer: (chosen) => {
            setAsking(null);
            resolve(chosen);
          },
        });
      });
    }
    if (choice === "cancel") return null;
    const skip = choice === "new" ? clashes.map((clash) => clash.index) : [];
    beforeImport?.();
    const added = await attachmentsApi.importPending(picked.token, archiveId, caseId, skip);
    return added;
  }, []);

  const dialog = asking ? (
    <DuplicateNamesDialog
      clashes={asking.clashes}
      total={asking.total}
      place={asking.place}
      onChoice={asking.answer}
    />
  ) : null;

  return { attach, dialog };
}
