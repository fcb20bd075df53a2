// The attachment screens' pure rules: file groups and icons, the tab's filters and sorts, the
// viewer's anchors, labels, numbering and time format, and the region maths of drawing.

import type { TFunction } from "i18next";
import {
  File,
  FileHeadphone,
  FileImage,
  FilePlay,
  FileSpreadsheet,
  FileText,
  FileType,
  type LucideIcon,
} from "lucide-react";
import type { Annotation, AnnotationAnchor, Attachment } from "../api";
import { figureNumber } from "../format";
import { inPeriod, matchesQuery, sortByKey, type ListPeriod } from "../lists";

/** The six file groups the tab filters by, in the order the filter menu shows them. */
export const fileGroups = ["pdf", "image", "video", "audio", "document", "other"] as const;
export type FileGroup = (typeof fileGroups)[number];

/** The group of an attachment: files of kind "other" that can be previewed are documents. */
export function fileGroup(attachment: Pick<Attachment, "kind" | "preview">): FileGroup {
  if (attachment.kind === "other") return attachment.preview ? "document" : "other";
  return attachment.kind;
}

/** The icon of an attachment from its kind and preview kind. */
export function kindIcon(attachment: Pick<Attachment, "kind" | "preview">): LucideIcon {
  switch (attachment.kind) {
    case "pdf":
      return FileText;
    case "image":
      return FileImage;
    case "video":
      return FilePlay;
    case "audio":
      return FileHeadphone;
    default:
      switch (attachment.preview) {
        case "docx":
          return FileText;
        case "csv":
          return FileSpreadsheet;
        case "text":
          return FileType;
        default:
          return File;
      }
  }
}

export const attachmentSorts = ["recent", "oldest", "name", "size"] as const;
export type AttachmentSort = (typeof attachmentSorts)[number];

/** What narrows the tab's list. */
export interface AttachmentFilters {
  query: string;
  /** Ids answered by the backend search for the current query, or null. */
  hits: ReadonlySet<string> | null;
  groups: ReadonlySet<FileGroup>;
  withNotes: boolean;
  period: ListPeriod;
}

/** The attachments that pass the search and every filter, in the list's order. */
export function filterAttachments(list: readonly Attachment[], filters: AttachmentFilters, now = new Date()): Attachment[] {
  return list.filter(
    (a) =>
      (matchesQuery(filters.query, a.filename) || (filters.hits?.has(a.id) ?? false)) &&
      (filters.groups.size === 0 || filters.groups.has(fileGroup(a))) &&
      (!filters.withNotes || a.annotation_count > 0) &&
      inPeriod(a.created_at, filters.period, now),
  );
}

/** The toolbar's count of active filters (the search text is not one). */
export function activeFilterCount(filters: Pick<AttachmentFilters, "groups" | "withNotes" | "period">): number {
  return (filters.groups.size > 0 ? 1 : 0) + (filters.withNotes ? 1 : 0) + (filters.period !== "any" ? 1 : 0);
}

/** A sorted copy; "recent" keeps the backend's newest-first order. */
export function sortAttachments(list: readonly Attachment[], sort: AttachmentSort, language: string): Attachment[] {
  switch (sort) {
    case "recent":
      return [...list];
    case "oldest":
      return [...list].sort((a, b) => (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0));
    case "name":
      return sortByKey(list, (a) => a.filename, false, language);
    case "size":
      // A damaged size sorts as the smallest.
      return sortByKey(list, (a) => figureNumber(a.size) ?? -1, true);
  }
}

// ---- Anchors and annotations ----

export interface RegionRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

const clamp01 = (v: number) => (v < 0 ? 0 : v > 1 ? 1 : v);

/** The region between two pointer positions (fractions of the layer), clamped to the layer. */
export function normalizeRegion(a: { x: number; y: number }, b: { x: number; y: number }): RegionRect {
  const x1 = clamp01(a.x);
  const x2 = clamp01(b.x);
  const y1 = clamp01(a.y);
  const y2 = clamp01(b.y);
  return { x: Math.min(x1, x2), y: Math.min(y1, y2), w: Math.abs(x1 - x2), h: Math.abs(y1 - y2) };
}

/** A drawn region counts only when it spans more than 1% of the width and of the height. */
export function isDrawnRegion(r: RegionRect): boolean {
  return r.w > 0.01 && r.h > 0.01;
}

/** A pointer position as fractions of an element's box, from its top-left corner (not clamped). */
export function pointFraction(clientX: number, clientY: number, box: { left: number; top: number; width: number; height: number }) {
  return {
    x: box.width > 0 ? (clientX - box.left) / box.width : 0,
    y: box.height > 0 ? (clientY - box.top) / box.height : 0,
  };
}

/** A playing position as the anchor of a moment note: seconds rounded to one decimal. */
export function momentAnchor(seconds: number): AnnotationAnchor {
  const t = Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds * 10) / 10 : 0;
  return { type: "time", t };
}

/** Seconds as "mm:ss", or "h:mm:ss" from one hour on. */
export function formatMediaTime(seconds: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const hours = Math.floor(total / 3600);
  const minutes = String(Math.floor((total % 3600) / 60)).padStart(2, "0");
  const secs = String(total % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${minutes}:${secs}` : `${minutes}:${secs}`;
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** An anchor read back from the backend, checked; anything unreadable is null. */
export type ParsedAnchor =
  | { type: "file" }
  | { type: "time"; t: number }
  | ({ type: "region" } & RegionRect)
  | ({ type: "pdf"; page: number } & RegionRect);

export function parseAnchor(anchor: AnnotationAnchor | null | undefined): ParsedAnchor | null {
  if (!anchor || typeof anchor !== "object") return null;
  const rect = (): RegionRect | null => {
    const x = num(anchor.x);
    const y = num(anchor.y);
    const w = num(anchor.w);
    const h = num(anchor.h);
    return x === null || y === null || w === null || h === null ? null : { x, y, w, h };
  };
  switch (anchor.type) {
    case "file":
      return { type: "file" };
    case "time": {
      const t = num(anchor.t);
      return t === null ? null : { type: "time", t };
    }
    case "region": {
      const r = rect();
      return r ? { type: "region", ...r } : null;
    }
    case "pdf": {
      const r = rect();
      const page = num(anchor.page);
      return r && page !== null ? { type: "pdf", page, ...r } : null;
    }
    default:
      return null;
  }
}

/** An annotation with its place in the sorted list (from 1) and its anchor as read. */
export interface NumberedAnnotation {
  annotation: Annotation;
  number: number;
  anchor: ParsedAnchor | null;
}

function regionHere(anchor: ParsedAnchor | null, page: number | null): RegionRect | null {
  if (anchor === null) return null;
  if (page === null) return anchor.type === "region" ? anchor : null;
  return anchor.type === "pdf" && anchor.page === page ? anchor : null;
}

/**
 * The region notes on an image (page null) or on one page of a PDF, and the region of the note
 * being composed when it lies there.
 */
export function regionsOn(
  numbered: readonly NumberedAnnotation[],
  pending: ParsedAnchor | null,
  page: number | null,
): { markers: { id: string; number: number; rect: RegionRect }[]; pending: RegionRect | null } {
  const markers = [];
  for (const { annotation, number, anchor } of numbered) {
    const rect = regionHere(anchor, page);
    if (rect !== null) markers.push({ id: annotation.id, number, rect });
  }
  return { markers, pending: regionHere(pending, page) };
}

// An annotation whose stored anchor no longer reads sorts after every other (it cannot be
// placed on the file) and is labelled as a general note.
function sortKey(anchor: ParsedAnchor | null): [number, number, number] {
  if (anchor === null) return [2, 0, 0];
  switch (anchor.type) {
    case "file":
      return [0, 0, 0];
    case "pdf":
      return [1, anchor.page, anchor.y];
    case "region":
      return [1, anchor.y, anchor.x];
    case "time":
      return [1, anchor.t, 0];
  }
}

/** Whole-file notes first, then by page and height, region height and left, or time; then creation. */
export function sortAnnotations(list: readonly Annotation[]): Annotation[] {
  const keyed = list.map((a) => ({ a, k: sortKey(parseAnchor(a.anchor)) }));
  keyed.sort((p, q) => {
    for (let i = 0; i < 3; i++) if (p.k[i] !== q.k[i]) return p.k[i] - q.k[i];
    return p.a.created_at < q.a.created_at ? -1 : p.a.created_at > q.a.created_at ? 1 : 0;
  });
  return keyed.map((p) => p.a);
}

/** The label of an anchor in the annotation list and the composer. */
export function anchorLabel(anchor: AnnotationAnchor | null | undefined, t: TFunction): string {
  const parsed = parseAnchor(anchor);
  switch (parsed?.type) {
    case "region":
      return t("annotations.region");
    case "pdf":
      return t("annotations.pageRegion", { n: parsed.page });
    case "time":
      return t("annotations.at", { time: formatMediaTime(parsed.t) });
    default:
      return t("annotations.whole");
  }
}

// ---- PDF page rendering limits ----

/** The largest canvas of one page, in pixels. */
export const maxCanvasPixels = 12_000_000;
/** The highest device pixel ratio a page is drawn at. */
export const maxPixelRatio = 2;
/** How long one page may take to draw before it is cancelled. */
export const renderTimeoutMs = 30_000;
/** How far above and below the view pages are drawn ahead, in CSS pixels. */
export const lookAheadPx = 1200;
/** The same as an observer's root margin. */
export const lookAheadMargin = `${lookAheadPx}px 0px`;

/** The drawing scale of a page of the given size (at scale 1) shown at a width in CSS pixels. */
export function pageScale(pageWidth: number, pageHeight: number, shownWidth: number, pixelRatio: number): number {
  const ratio = Math.min(pixelRatio > 0 && Number.isFinite(pixelRatio) ? pixelRatio : 1, maxPixelRatio);
  let s = (shownWidth / pageWidth) * ratio;
  const pixels = pageWidth * pageHeight * s * s;
  if (pixels > maxCanvasPixels) s *= Math.sqrt(maxCanvasPixels / pixels);
  return s;
}

/** The canvas size of a page drawn at a scale: each side rounded down, at least one pixel. */
export function canvasSize(pageWidth: number, pageHeight: number, scale: number): { width: number; height: number } {
  return {
    width: Math.max(1, Math.floor(pageWidth * scale)),
    height: Math.max(1, Math.floor(pageHeight * scale)),
  };
}

/** The width a page adopts: a new measure only when it moved more than 24 px and 15%. */
export function adoptWidth(adopted: number, measured: number): number {
  const rounded = Math.round(measured);
  return Math.abs(rounded - adopted) > Math.max(24, adopted * 0.15) ? rounded : adopted;
}
