import { ArrowLeft, File } from "lucide-react";
import { vaultUrl } from "../api";
import { figureText, formatBytes } from "../format";
import { Alert, Button } from "../kit";
import { AnnotationsPanel } from "./AnnotationsPanel";
import { FilePreview } from "./FilePreview";
import { formatMediaTime, parseAnchor } from "./model";
import { PdfViewer } from "./PdfViewer";
import { RegionLayer, type RegionMarker } from "./RegionLayer";
import { stickyBelowTopBar } from "../frame/workArea";
import { useAttachmentViewer, type AttachmentViewerProps } from "./useAttachmentViewer";

export type { AttachmentViewerProps } from "./useAttachmentViewer";

/** One attachment shown with its notes: images and PDFs take regions, recordings take moments. */
export function AttachmentViewer({ attachment, onBack }: AttachmentViewerProps) {
  const {
    active, annotations, create, currentTime, drawRegion, i18n, Icon, id, kind, load, message,
    moments, noteAtTime, numbered, pageTarget, pending, pendingSerial, player, recording,
    saveCopy, say, select, setActive, setCurrentTime, setPending, source, t,
  } = useAttachmentViewer({ attachment });

  // Markers and the pending region of one image (page null) or PDF page.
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
