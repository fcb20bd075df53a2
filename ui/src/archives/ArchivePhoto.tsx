import { BuildingComplex, ImagePlus, User } from "lucide-react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi } from "../api";
import { Alert, Button, failed, said, useSay, type Said, useLoad } from "../kit";
import { makePhotoThumbnail } from "./photoThumbnail";
import type { ArchiveKind } from "./types";

export interface ArchivePhotoProps {
  archiveId: string;
  kind: ArchiveKind;
  hasPhoto: boolean;
  size?: "sm" | "md" | "lg";
  /** Raised after the picture changed, so that it is fetched again. */
  version?: number;
}

/** The client's round avatar: the stored picture, or the icon of the kind. */
export function ArchivePhoto({ archiveId, kind, hasPhoto, size = "md", version = 0 }: ArchivePhotoProps) {
  // The picture on display and the archive it belongs to: a new version keeps the old picture
  // until the new one arrives, another archive never shows it.
  const [shown, setShown] = useState<{ archiveId: string; url: string | null } | null>(null);

  useLoad(
    () => (hasPhoto ? archivesApi.archivePhoto(archiveId) : null),
    (answer) => setShown({ archiveId, url: typeof answer === "string" ? answer : null }),
    null, // the placeholder stands
    [archiveId, hasPhoto, version],
  );

  const box = size === "lg" ? "size-20" : size === "sm" ? "size-8" : "size-12";
  const url = shown !== null && shown.archiveId === archiveId ? shown.url : null;
  if (hasPhoto && url !== null) {
    return (
      <img
        src={url}
        alt=""
        data-client-photo=""
        className={`${box} shrink-0 rounded-full border border-slate-200 object-cover`}
      />
    );
  }
  const Icon = kind === "entity" ? BuildingComplex : User;
  const tile = kind === "entity" ? "bg-slate-100 text-slate-600" : "bg-brand-50 text-brand-700";
  return (
    <span
      aria-hidden="true"
      data-photo-placeholder={kind}
      className={`${box} inline-flex shrink-0 items-center justify-center rounded-full ${tile}`}
    >
      <Icon className={size === "lg" ? "size-9" : size === "sm" ? "size-4" : "size-6"} strokeWidth={1.75} />
    </span>
  );
}

export interface ArchivePhotoEditorProps {
  archiveId: string;
  kind: ArchiveKind;
  hasPhoto: boolean;
  /** After a change: true when a picture is stored, false when it was removed. */
  onChanged: (hasPhoto: boolean) => void;
}

/** The picture controls at the top of the details tab. */
export function ArchivePhotoEditor({ archiveId, kind, hasPhoto, onChanged }: ArchivePhotoEditorProps) {
  const { t } = useTranslation();
  const say = useSay();
  const input = useRef<HTMLInputElement>(null);
  const [version, setVersion] = useState(0);
  const [error, setError] = useState<Said | null>(null);

  const choose = async (file: File | undefined) => {
    if (!file) return;
    setError(null);
    try {
      const photo = await makePhotoThumbnail(file);
      await archivesApi.setArchivePhoto(archiveId, photo);
      setVersion((v) => v + 1);
      onChanged(true);
    } catch (failure) {
      setError(failure instanceof Error && failure.message === "image" ? said("photo.unreadable") : failed(failure));
    } finally {
      if (input.current) input.current.value = "";
    }
  };

  const remove = async () => {
    try {
      await archivesApi.setArchivePhoto(archiveId, null);
      onChanged(false);
    } catch (failure) {
      setError(failed(failure));
    }
  };

  return (
    <div className="flex flex-wrap items-center gap-4" data-photo-editor="">
      <ArchivePhoto archiveId={archiveId} kind={kind} hasPhoto={hasPhoto} size="lg" version={version} />
      <input
        ref={input}
        type="file"
        className="hidden"
        data-photo-input=""
        accept="image/jpeg,image/png,image/webp,image/gif,image/bmp"
        onChange={(event) => void choose(event.target.files?.[0])}
      />
      <Button variant="secondary" data-action="choose-photo" onClick={() => input.current?.click()}>
        <ImagePlus className="size-4" aria-hidden="true" />
        {hasPhoto ? t("photo.change") : t("photo.add")}
      </Button>
      {hasPhoto ? (
        <Button variant="ghost" data-action="remove-photo" onClick={() => void remove()}>
          {t("photo.remove")}
        </Button>
      ) : null}
      <p className="w-full text-sm text-slate-500">{t("photo.hint")}</p>
      {error !== null ? (
        <div className="w-full">
          <Alert kind="error">{say(error)}</Alert>
        </div>
      ) : null}
    </div>
  );
}
