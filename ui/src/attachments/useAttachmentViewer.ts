// What the attachment viewer holds: the annotations of the file shown, the one chosen, the new one
// being written (its anchor and text, kept while the client is open), the page to show, the
// player's time and source.

import { useRef, useState } from "react";
import { attachmentsApi, mediaUrl, type Annotation, type AnnotationAnchor, type Attachment } from "../api";
import { useKeptState } from "../frame/keptDrafts";
import { type Message, failed, said, useLoad } from "../kit";
import { momentAnchor, parseAnchor, sortAnnotations, type NumberedAnnotation, type RegionRect } from "./model";
import { useWorkArea } from "../frame/workArea";

/** The new note being written: where it is pinned, which anchor of the visit it is, its text. */
interface PendingNote {
  anchor: AnnotationAnchor;
  serial: number;
  text: string;
}

export interface AttachmentViewerProps {
  attachment: Pick<Attachment, "id" | "filename" | "kind" | "preview" | "size">;
  onBack: () => void;
}

export function useAttachmentViewer({ attachment }: Pick<AttachmentViewerProps, "attachment">) {
  useWorkArea();
  const { id, kind } = attachment;
  const recording = kind === "video" || kind === "audio";

  const [annotations, setAnnotations] = useState<Annotation[]>([]);
  const [active, setActive] = useState<string | null>(null);
  // The note being written survives a visit to another tab, until it is saved or given up. Each
  // new anchor counts up, so that the composer starts empty even for an equal anchor.
  const [pendingNote, keepPending, forgetPending] = useKeptState<PendingNote | null>(
    `annotations:new:${id}`,
    null,
    (note) => note !== null && note.text.trim() !== "",
    (note) => [{ place: said("takenFolder.annotationNew", { file: attachment.filename }), text: note?.text ?? "" }],
  );
  const pending = pendingNote?.anchor ?? null;
  const pendingSerial = pendingNote?.serial ?? 0;
  const setPending = (anchor: AnnotationAnchor | null) => {
    if (anchor === null) forgetPending(null);
    else keepPending({ anchor, serial: pendingSerial + 1, text: "" });
  };
  const setPendingText = (text: string) => {
    if (pendingNote !== null) keepPending({ ...pendingNote, text });
  };
  const [pageTarget, setPageTarget] = useState<number | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [currentTime, setCurrentTime] = useState(0);
  const [source, setSource] = useState<string | null>(null);
  const player = useRef<HTMLVideoElement & HTMLAudioElement>(null);

  // Another attachment starts from nothing but the note being written for it (a reload after a
  // change keeps what is shown); answers for one no longer shown are dropped.
  const load = useLoad(
    (_, again) => {
      if (!again) {
        setAnnotations([]);
        setActive(null);
        setPageTarget(null);
        setMessage(null);
        setCurrentTime(0);
        setSource(null);
      }
      return attachmentsApi.annotations(id);
    },
    (answer) => setAnnotations(sortAnnotations(answer)),
    (error) => setMessage({ kind: "error", text: failed(error) }),
    [id],
  );
  // A recording plays from the media server; without its address the player stays without a source.
  useLoad(() => (recording ? mediaUrl(id) : null), setSource, null, [id, recording]);

  const select = (annotation: Annotation) => {
    setActive(annotation.id);
    const anchor = parseAnchor(annotation.anchor);
    if (anchor?.type === "time" && player.current) player.current.currentTime = anchor.t;
    if (anchor?.type === "pdf") setPageTarget(anchor.page + Math.random() * 0.001);
  };

  const drawRegion = (region: RegionRect, page: number | null) => {
    setActive(null);
    setPending(page === null ? { type: "region", ...region } : { type: "pdf", page, ...region });
  };

  const noteAtTime = () => {
    const media = player.current;
    media?.pause();
    setPending(momentAnchor(media ? media.currentTime : currentTime));
  };

  const create = async (body: string) => {
    if (pending === null) return;
    await attachmentsApi.annotate(id, pending, body);
    setPending(null);
    await load();
  };

  const saveCopy = async () => {
    try {
      const path = await attachmentsApi.saveCopy(id);
      if (typeof path === "string") setMessage({ kind: "success", text: said("attachments.savedCopy", { path }) });
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  const numbered: NumberedAnnotation[] = annotations.map((annotation, i) => ({ annotation, number: i + 1, anchor: parseAnchor(annotation.anchor) }));
  const moments = numbered.filter((n) => n.anchor?.type === "time");

  return {
    active, annotations, create, currentTime, drawRegion, load, message, moments, noteAtTime, numbered,
    pageTarget, pending, pendingSerial, pendingText: pendingNote?.text ?? "", player, recording, saveCopy, select, setActive, setCurrentTime,
    setPending, setPendingText, source,
  };
}
