// The open archive's header: its photo, kind and name, the session's controls, the export of its
// folder and the way to close it. While a work area is open it takes one line.

import { CircleCheck, FolderDown } from "lucide-react";
import type { ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../kit";
import { ArchivePhoto } from "./ArchivePhoto";
import type { OpenArchiveSession } from "./archiveSlots";
import type { ArchiveRow } from "./types";

export interface ArchiveHeaderProps {
  compact: boolean;
  open: OpenArchiveSession;
  /** The archive as read; null until it is, when the session's name stands in. */
  row: ArchiveRow | null;
  hasPhoto: boolean;
  photoVersion: number;
  SessionControls?: ComponentType<{ open: OpenArchiveSession }>;
  onPhotoClick: () => void;
  onExport: () => void;
  onRequestClose: () => void;
}

export function ArchiveHeader({
  compact,
  open,
  row,
  hasPhoto,
  photoVersion,
  SessionControls,
  onPhotoClick,
  onExport,
  onRequestClose,
}: ArchiveHeaderProps) {
  const { t } = useTranslation();
  const name = row ? row.display_name : open.archive_name;
  const photoButton = (size: "sm" | "lg") =>
    row ? (
      <button
        type="button"
        title={t("photo.add")}
        aria-label={t("photo.add")}
        data-action="header-photo"
        className="shrink-0 cursor-pointer rounded-full"
        onClick={onPhotoClick}
      >
        <ArchivePhoto archiveId={row.id} kind={row.kind} hasPhoto={hasPhoto} size={size} version={photoVersion} />
      </button>
    ) : null;

  if (compact) {
    return (
      <div className="flex items-center gap-3" data-archive-header="compact">
        {photoButton("sm")}
        <h1 className="min-w-0 truncate text-lg font-semibold text-brand-900">{name}</h1>
        {SessionControls ? (
          <div className="shrink-0">
            <SessionControls open={open} />
          </div>
        ) : null}
        <div className="ml-auto flex shrink-0 items-center gap-2">
          <Button
            variant="secondary"
            className="px-2.5"
            title={t("clientExport.one")}
            aria-label={t("clientExport.one")}
            data-action="export-client"
            onClick={onExport}
          >
            <FolderDown className="size-4" aria-hidden="true" />
          </Button>
          <Button data-action="close-archive" onClick={onRequestClose}>
            <CircleCheck className="size-4" aria-hidden="true" />
            {t("archive.close")}
          </Button>
        </div>
      </div>
    );
  }
  return (
    <div className="flex flex-wrap items-start justify-between gap-4" data-archive-header="full">
      <div className="flex min-w-0 items-center gap-4">
        {photoButton("lg")}
        <div className="min-w-0">
          {row ? (
            <p className="text-sm text-slate-500" data-archive-kind={row.kind}>
              {t(`kind.${row.kind}`)}
              {row.reference ? ` · ${row.reference}` : ""}
            </p>
          ) : null}
          <h1 className="truncate text-3xl font-semibold text-brand-900">{name}</h1>
          {SessionControls ? (
            <div className="mt-1">
              <SessionControls open={open} />
            </div>
          ) : null}
        </div>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <Button variant="secondary" data-action="export-client" onClick={onExport}>
          <FolderDown className="size-4" aria-hidden="true" />
          {t("clientExport.one")}
        </Button>
        <Button big data-action="close-archive" onClick={onRequestClose}>
          <CircleCheck className="size-5" aria-hidden="true" />
          {t("archive.close")}
        </Button>
      </div>
    </div>
  );
}
