import { ArrowLeft, File } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { attachmentsApi, mediaUrl, vaultUrl, type Annotation, type AnnotationAnchor, type Attachment } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { figureText, formatBytes } from "../format";
import { Alert, Button, type Message, failed, said, useSay } from "../kit";
import { AnnotationsPanel } from "./AnnotationsPanel";
import { FilePreview } from "./FilePreview";
import { formatMediaTime, kindIcon, momentAnchor, parseAnchor, sortAnnotations, type RegionRect } from "./model";
import { PdfViewer } from "./PdfViewer";
import { RegionLayer, type RegionMarker } from "./RegionLayer";
import { stickyBelowTopBar, useWorkArea } from "../frame/workArea";

export interface AttachmentViewerProps {
  attachment: Pick<Attachment, "id" | "filename" | "kind" | "preview" | "size">;
  onBack: () => void;
}

/** One attachment shown with its notes: images and PDFs take regions, recordings take moments. */
export function AttachmentViewer({ attachment, onBack }: AttachmentViewerProps) {
  const { t, i18n } = useTranslation();
  useWorkArea();
  const errorText = useErrorText();
  const say = useSay();
  const { id, kind } = attachment;
  const recording = kind === "video" || kind === "audio";

  const [annotations, setAnnotations] = useState<Annotation[]>([]);
  const [active, setActive] = useState<string | null>(null);
  const [pending, setPendingAnchor] = useState<AnnotationAnchor | null>(null);
  // Each new pending anchor counts up, so the composer starts empty even for an equal anchor.
  const [pendingSerial, setPendingSerial] = useState(0);
  const setPending = (anchor: AnnotationAnchor | null) => {
    setPendingAnchor(anchor);
    if (anchor !== null) setPendingSerial((n) => n + 1);
  };
  const [pageTarget, setPageTarget] = useState<number | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [currentTime, setCurrentTime] = useState(0);
  const [source, setSource] = useState<string | null>(null);
  const player = useRef<HTMLVideoElement & HTMLAudioElement>(null);

  const errorTextNow = useRef(errorText);
  errorTextNow.current = errorText;

  // Answers for an attachment no longer shown, or older than a later load, are dropped.
  const loadTicket = useRef(0);
  const load = useCallback(async () => {
    const ticket = ++loadTicket.current;
    try {
      const answer = await attachmentsApi.annotations(id);
      if (ticket === loadTicket.current) setAnnotations(sortAnnotations(answer));
    } catch (error) {
      if (ticket === loadTicket.current) setMessage({ kind: "error", text: failed(error) });
    }
  }, [id]);

  useEffect(() => {
    setAnnotations([]);
    setActive(null);
    setPendingAnchor(null);
    setPageTarget(null);
    setMessage(null);
    setCurrentTime(0);
    setSource(null);
    void load();
    if (!recording) return;
    let current = true;
    mediaUrl(id).then(
      (url) => {
        if (current) setSource(url);
      },
      () => {
        // the player stays without a source
      },
    );
    return () => {
      current = false;
    };
  }, [id, recording, load]);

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

  // Markers and the pending region of one image (page null) or PDF page.
  const numbered = annotations.map((annotation, i) => ({ annotation, number: i + 1, anchor: parseAnchor(annotation.anchor) }));
  const pendingAnchor = parseAnchor(pending);
  const layerFor = (page: number | null) => {
    const markers: RegionMarker[] = [];
    for (const { annotation, number, anchor } of numbered) {
      if (page === null && anchor?.type === "region") markers.push({ id: annotation.id, number, rect: anchor });
      if (page !== null && anchor?.type === "pdf" && anchor.page === page) {
        markers.push({ id: annotation.id, number, rect: anchor });
      }
    }
    const pendingRect =
      page === null
        ? pendingAnchor?.type === "region"
          ? pendingAnchor
          : null
        : pendingAnchor?.type === "pdf" && pendingAnchor.page === page
          ? pendingAnchor
          : null;
    return (
      <RegionLayer
        markers={markers}
        activeId={active}
        pending={pendingRect}
        onDraw={(region) => drawRegion(region, page)}
        onSelect={setActive}
      />
    );
  };

  const moments = numbered.filter((n) => n.anchor?.type === "time");
  const Icon = kindIcon(attachment);

  let pane;
  if (kind === "image") {
    pane = (
      <div className="space-y-2">
        <div className="relative mx-auto w-fit">
          <img
            src={vaultUrl(id)}
            alt={attachment.filename}
            draggable={false}
            data-viewer-image=""
            className="block max-h-[75vh] max-w-full select-none"
          />
          {layerFor(null)}
        </div>
        <p className="text-center text-sm text-slate-500">{t("attachments.dragHint")}</p>
      </div>
    );
  } else if (kind === "pdf") {
    pane = (
      <div className="space-y-2">
        <PdfViewer attachmentId={id} pageTarget={pageTarget} layer={(page) => layerFor(page)} />
        <p className="text-center text-sm text-slate-500">{t("attachments.dragHint")}</p>
      </div>
    );
  } else if (recording) {
    const onTime = () => setCurrentTime(player.current?.currentTime ?? 0);
    pane = (
      <div className="space-y-3">
        {kind === "video" ? (
          <video
            ref={player}
            controls
            preload="metadata"
            src={source ?? undefined}
            data-viewer-video=""
            className="mx-auto max-h-[70vh] w-full rounded-lg bg-black"
            onTimeUpdate={onTime}
          />
        ) : (
          <audio
            ref={player}
            controls
            preload="metadata"
            src={source ?? undefined}
            data-viewer-audio=""
            className="w-full"
            onTimeUpdate={onTime}
          />
        )}
        {moments.length > 0 ? (
          <div className="flex flex-wrap gap-2" data-moment-chips="">
            {moments.map(({ annotation, number, anchor }) => (
              <button
                key={annotation.id}
                type="button"
                data-moment={number}
                className={`cursor-pointer rounded-full px-3 py-1 text-sm ring-1 ${
                  annotation.id === active
                    ? "bg-amber-100 text-amber-900 ring-amber-300"
                    : "bg-white text-slate-700 ring-slate-300 hover:bg-brand-50"
                }`}
                onClick={() => select(annotation)}
              >
                <strong>{number}</strong> · {formatMediaTime(anchor?.type === "time" ? anchor.t : 0)}
              </button>
            ))}
          </div>
        ) : null}
      </div>
    );
  } else if (attachment.preview) {
    pane = <FilePreview attachment={attachment} />;
  } else {
    pane = (
      <div className="flex flex-col items-center gap-4 py-12 text-center text-slate-600">
        <File className="size-16 text-slate-300" aria-hidden="true" />
        <p className="max-w-md">{t("attachments.noPreview")}</p>
        <Button variant="secondary" data-action="save-copy-notice" onClick={() => void saveCopy()}>
          {"⤓ "}
          {t("attachments.saveCopy")}
        </Button>
      </div>
    );
  }

  return (
    <div className="space-y-4" data-attachment-viewer={attachment.filename}>
      <div className={`${stickyBelowTopBar} flex flex-wrap items-center gap-3 bg-slate-50 py-2`} data-viewer-bar="">
        <Button variant="ghost" data-back="" onClick={onBack}>
          <ArrowLeft className="size-4" aria-hidden="true" />
          {t("attachments.back")}
        </Button>
        <h2 className="flex min-w-0 flex-1 items-center gap-2 text-lg font-semibold text-brand-900">
          <Icon className="size-5 shrink-0" aria-hidden="true" />
          <span className="truncate" title={attachment.filename}>
            {attachment.filename}
          </span>
          <span className="shrink-0 text-sm font-normal text-slate-500">{figureText(attachment.size, i18n.language, formatBytes)}</span>
        </h2>
        <Button variant="secondary" data-action="save-copy" onClick={() => void saveCopy()}>
          {"⤓ "}
          {t("attachments.saveCopy")}
        </Button>
      </div>
      {message !== null ? (
        <div data-viewer-msg={message.kind}>
          <Alert kind={message.kind}>{say(message.text)}</Alert>
        </div>
      ) : null}
      <div className="grid grid-cols-1 gap-6 lg:grid-cols-[minmax(0,1fr)_20rem]">
        <div className="min-w-0">{pane}</div>
        <div className="lg:sticky lg:top-[calc(var(--topbar-h,4rem)+4rem)] lg:max-h-[calc(100vh-var(--topbar-h,4rem)-5rem)] lg:self-start lg:overflow-y-auto">
          <AnnotationsPanel
          annotations={annotations}
          activeId={active}
          pending={pending}
          pendingSerial={pendingSerial}
          currentTime={recording ? currentTime : null}
          anchors={recording ? "moments" : kind === "pdf" || kind === "image" ? "regions" : "none"}
          onNoteAtTime={noteAtTime}
          onGeneralNote={() => setPending({ type: "file" })}
          onCreate={create}
          onCancelPending={() => setPending(null)}
          onSelect={select}
          onChanged={() => void load()}
          />
        </div>
      </div>
    </div>
  );
}
