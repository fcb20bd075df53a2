import { useRef, useState, type PointerEvent } from "react";
import { isDrawnRegion, normalizeRegion, pointFraction, type RegionRect } from "./model";

/** A numbered region note shown on an image or page. */
export interface RegionMarker {
  id: string;
  number: number;
  rect: RegionRect;
}

export interface RegionLayerProps {
  markers: readonly RegionMarker[];
  activeId: string | null;
  /** The region of the note being composed, when it lies on this image or page. */
  pending: RegionRect | null;
  onDraw: (region: RegionRect) => void;
  onSelect: (id: string) => void;
}

const percent = (r: RegionRect) => ({
  left: `${r.x * 100}%`,
  top: `${r.y * 100}%`,
  width: `${r.w * 100}%`,
  height: `${r.h * 100}%`,
});

/** A transparent layer over an image or PDF page: draws new regions and shows the marked ones. */
export function RegionLayer({ markers, activeId, pending, onDraw, onSelect }: RegionLayerProps) {
  const layer = useRef<HTMLDivElement>(null);
  const start = useRef<{ x: number; y: number } | null>(null);
  const [drawn, setDrawn] = useState<RegionRect | null>(null);

  const at = (event: PointerEvent) => {
    const box = layer.current?.getBoundingClientRect() ?? { left: 0, top: 0, width: 0, height: 0 };
    return pointFraction(event.clientX, event.clientY, box);
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest("[data-marker-box]")) return;
    event.preventDefault();
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // a synthetic pointer cannot be captured; drawing works without it
    }
    start.current = at(event);
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (start.current === null) return;
    setDrawn(normalizeRegion(start.current, at(event)));
  };

  const onPointerUp = (event: PointerEvent<HTMLDivElement>) => {
    if (start.current === null) return;
    const region = normalizeRegion(start.current, at(event));
    start.current = null;
    setDrawn(null);
    if (isDrawnRegion(region)) onDraw(region);
  };

  const outline = drawn ?? pending;
  return (
    <div
      ref={layer}
      data-region-layer=""
      className="absolute inset-0 cursor-crosshair touch-none select-none"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => {
        start.current = null;
        setDrawn(null);
      }}
    >
      {markers.map((marker) => {
        const active = marker.id === activeId;
        return (
          <div
            key={marker.id}
            data-marker-box=""
            className={`absolute cursor-pointer border-2 ${
              active ? "border-amber-500 bg-amber-400/20" : "border-brand-600 bg-brand-500/10"
            }`}
            style={percent(marker.rect)}
            onClick={() => onSelect(marker.id)}
          >
            <span
              data-marker={marker.number}
              className={`absolute -top-3 -left-3 flex size-6 items-center justify-center rounded-full text-xs font-bold text-white shadow ${
                active ? "bg-amber-500" : "bg-brand-700"
              }`}
            >
              {marker.number}
            </span>
          </div>
        );
      })}
      {outline ? (
        <div
          data-drawn-region=""
          className="pointer-events-none absolute border-2 border-dashed border-amber-500 bg-amber-300/10"
          style={percent(outline)}
        />
      ) : null}
    </div>
  );
}
