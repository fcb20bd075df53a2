// One attachment opened from the attachments tab: the file itself (image, PDF, recording or a
// preview of its text) beside its notes, with the way back and the decrypted copy above.

import { ArrowLeft, File } from "lucide-react";
import { useTranslation } from "react-i18next";
import { vaultUrl } from "../api";
import { figureText, formatBytes } from "../format";
import { Alert, Button, useSay } from "../kit";
import { AnnotationsPanel } from "./AnnotationsPanel";
import { FilePreview } from "./FilePreview";
import { kindIcon, parseAnchor, regionsOn } from "./model";
import { PdfViewer } from "./PdfViewer";
import { RecordingPane } from "./RecordingPane";
import { RegionLayer } from "./RegionLayer";
import { stickyBelowTopBar } from "../frame/workArea";
import { useAttachmentViewer, type AttachmentViewerProps } from "./useAttachmentViewer";

export type { AttachmentViewerProps } from "./useAttachmentViewer";

/** One attachment shown with its notes: images and PDFs take regions, recordings take moments. */
export function AttachmentViewer({ attachment, onBack }: AttachmentViewerProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const viewer = useAttachmentViewer({ attachment });
  const { active, message, recording } = viewer;
  const kind = attachment.kind;
  const Icon = kindIcon(attachment);

  // Markers and the pending region of one image (page null) or PDF page.
  const pendingAnchor = parseAnchor(viewer.pending);
  const layerFor = (page: number | null) => {
    const regions = regionsOn(viewer.numbered, pendingAnchor, page);
    return (
      <RegionLayer
        markers={regions.markers}
        activeId={active}
        pending={regions.pending}
        onDraw={(region) => viewer.drawRegion(region, page)}
        onSelect={viewer.setActive}
      />
    );
  };

  let pane;
  if (kind === "image") {
    pane = (
      <div className="space-y-2">
        <div className="relative mx-auto w-fit">
          <img
            src={vaultUrl(attachment.id)}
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
        <PdfViewer attachmentId={attachment.id} pageTarget={viewer.pageTarget} layer={(page) => layerFor(page)} />
        <p className="text-center text-sm text-slate-500">{t("attachments.dragHint")}</p>
      </div>
    );
  } else if (recording) {
    pane = (
      <RecordingPane
        kind={kind}
        player={viewer.player}
        source={viewer.source}
        moments={viewer.moments}
        activeId={active}
        onTime={viewer.setCurrentTime}
        onSelect={(moment) => viewer.select(moment.annotation)}
      />
    );
  } else if (attachment.preview) {
    pane = <FilePreview attachment={attachment} />;
  } else {
    pane = (
      <div className="flex flex-col items-center gap-4 py-12 text-center text-slate-600">
        <File className="size-16 text-slate-300" aria-hidden="true" />
        <p className="max-w-md">{t("attachments.noPreview")}</p>
        <Button variant="secondary" data-action="save-copy-notice" onClick={() => void viewer.saveCopy()}>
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
        <Button variant="secondary" data-action="save-copy" onClick={() => void viewer.saveCopy()}>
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
            annotations={viewer.annotations}
            activeId={active}
            pending={viewer.pending}
            pendingSerial={viewer.pendingSerial}
            pendingText={viewer.pendingText}
            onPendingText={viewer.setPendingText}
            currentTime={recording ? viewer.currentTime : null}
            anchors={recording ? "moments" : kind === "pdf" || kind === "image" ? "regions" : "none"}
            onNoteAtTime={viewer.noteAtTime}
            onGeneralNote={() => viewer.setPending({ type: "file" })}
            onCreate={viewer.create}
            onCancelPending={() => viewer.setPending(null)}
            onSelect={viewer.select}
            onChanged={() => void viewer.load()}
          />
        </div>
      </div>
    </div>
  );
}
