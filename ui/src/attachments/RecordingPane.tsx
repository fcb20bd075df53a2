// A video or audio recording in the attachment viewer: its player and, below, a chip for each
// note made at a moment of it, which jumps the player there.

import type { RefObject } from "react";
import type { Attachment } from "../api";
import { formatMediaTime, type NumberedAnnotation } from "./model";

export interface RecordingPaneProps {
  kind: Attachment["kind"];
  player: RefObject<(HTMLVideoElement & HTMLAudioElement) | null>;
  source: string | null;
  /** The notes anchored at a moment, numbered as in the notes panel. */
  moments: readonly NumberedAnnotation[];
  activeId: string | null;
  onTime: (seconds: number) => void;
  onSelect: (moment: NumberedAnnotation) => void;
}

export function RecordingPane({ kind, player, source, moments, activeId, onTime, onSelect }: RecordingPaneProps) {
  const onTimeUpdate = () => onTime(player.current?.currentTime ?? 0);
  return (
    <div className="space-y-3">
      {kind === "video" ? (
        <video
          ref={player}
          controls
          preload="metadata"
          src={source ?? undefined}
          data-viewer-video=""
          className="mx-auto max-h-[70vh] w-full rounded-lg bg-black"
          onTimeUpdate={onTimeUpdate}
        />
      ) : (
        <audio
          ref={player}
          controls
          preload="metadata"
          src={source ?? undefined}
          data-viewer-audio=""
          className="w-full"
          onTimeUpdate={onTimeUpdate}
        />
      )}
      {moments.length > 0 ? (
        <div className="flex flex-wrap gap-2" data-moment-chips="">
          {moments.map((moment) => (
            <button
              key={moment.annotation.id}
              type="button"
              data-moment={moment.number}
              className={`cursor-pointer rounded-full px-3 py-1 text-sm ring-1 ${
                moment.annotation.id === activeId
                  ? "bg-amber-100 text-amber-900 ring-amber-300"
                  : "bg-white text-slate-700 ring-slate-300 hover:bg-brand-50"
              }`}
              onClick={() => onSelect(moment)}
            >
              <strong>{moment.number}</strong> · {formatMediaTime(moment.anchor?.type === "time" ? moment.anchor.t : 0)}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
