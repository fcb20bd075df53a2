import { File, FileHeadphone, FileImage, FilePlay, FileSpreadsheet, FileText, FileType } from "lucide-react";
import { describe, expect, it } from "vitest";
import type { Annotation, Attachment } from "../api";
import i18n from "../i18n";
import {
  activeFilterCount,
  adoptWidth,
  anchorLabel,
  canvasSize,
  fileGroup,
  filterAttachments,
  formatMediaTime,
  isDrawnRegion,
  kindIcon,
  maxCanvasPixels,
  momentAnchor,
  normalizeRegion,
  parseAnchor,
  pageScale,
  pointFraction,
  regionsOn,
  sortAnnotations,
  sortAttachments,
  type AttachmentFilters,
} from "./model";

function file(id: string, extra: Partial<Attachment> = {}): Attachment {
  return {
    id, archive_id: "a1", case_id: null, kind: "other", filename: `${id}.bin`, mime: "application/octet-stream",
    size: 10, blake3: "00", created_at: "2026-05-01T12:00:00Z", annotation_count: 0, preview: null, ...extra,
  };
}

describe("file groups and icons", () => {
  it.each([
    ["pdf", null, "pdf", FileText],
    ["image", null, "image", FileImage],
    ["video", null, "video", FilePlay],
    ["audio", null, "audio", FileHeadphone],
    ["other", "docx", "document", FileText],
    ["other", "csv", "document", FileSpreadsheet],
    ["other", "text", "document", FileType],
    ["other", null, "other", File],
  ] as const)("kind %s with preview %s is in %s", (kind, preview, group, icon) => {
    expect(fileGroup({ kind, preview })).toBe(group);
    expect(kindIcon({ kind, preview })).toBe(icon);
  });
});

describe("filtering the tab's list", () => {
  const now = new Date("2026-06-15T12:00:00Z");
  const list = [
    file("a", { filename: "Contrato Peña.pdf", kind: "pdf", created_at: "2026-06-14T12:00:00Z" }),
    file("b", { filename: "foto.png", kind: "image", annotation_count: 2, created_at: "2026-05-20T12:00:00Z" }),
    file("c", { filename: "gastos.csv", preview: "csv", created_at: "2025-12-31T12:00:00Z" }),
    file("d", { filename: "raro.bin", created_at: "not a time" }),
  ];
  const base: AttachmentFilters = { query: "", hits: null, groups: new Set(), withNotes: false, period: "any" };
  const ids = (filters: Partial<AttachmentFilters>) => filterAttachments(list, { ...base, ...filters }, now).map((a) => a.id);

  it.each<[string, Partial<AttachmentFilters>, string[]]>([
    ["nothing set", {}, ["a", "b", "c", "d"]],
    ["accent-folded words of the name", { query: "pena CONTRATO" }, ["a"]],
    ["a word not in the name", { query: "factura" }, []],
    ["ids answered by the backend search, beside name matches", { query: "foto", hits: new Set(["c"]) }, ["b", "c"]],
    ["a csv under the document group", { groups: new Set(["document"]) }, ["c"]],
    ["two groups", { groups: new Set(["pdf", "other"]) }, ["a", "d"]],
    ["only with notes", { withNotes: true }, ["b"]],
    ["last 7 days", { period: "7d" }, ["a"]],
    ["last 30 days", { period: "30d" }, ["a", "b"]],
    ["this year; an unreadable time passes no period", { period: "year" }, ["a", "b"]],
  ])("%s", (_, filters, expected) => {
    expect(ids(filters)).toEqual(expected);
  });

  it("counts the groups, the notes switch and the period, never the search text", () => {
    expect(activeFilterCount({ groups: new Set(), withNotes: false, period: "any" })).toBe(0);
    expect(activeFilterCount({ groups: new Set(["pdf", "image"]), withNotes: true, period: "30d" })).toBe(3);
  });
});

describe("sorting the tab's list", () => {
  const list = [
    file("x", { filename: "Anexo 10.pdf", size: 5, created_at: "2026-03-01T00:00:00Z" }),
    file("y", { filename: "anexo 2.pdf", size: 500, created_at: "2026-01-01T00:00:00Z" }),
    file("z", { filename: "Ánimo.txt", size: 50, created_at: "2026-02-01T00:00:00Z" }),
  ];
  it.each([
    ["recent", ["x", "y", "z"]],
    ["oldest", ["y", "z", "x"]],
    ["name", ["y", "x", "z"]],
    ["size", ["y", "z", "x"]],
  ] as const)("%s", (sort, expected) => {
    expect(sortAttachments(list, sort, "es").map((a) => a.id)).toEqual(expected);
  });
});

describe("region maths", () => {
  it("orders the corners and clamps a drag beyond the edge", () => {
    expect(normalizeRegion({ x: 0.8, y: 0.9 }, { x: 0.2, y: 0.3 })).toEqual({ x: 0.2, y: 0.3, w: 0.6000000000000001, h: 0.6000000000000001 });
    expect(normalizeRegion({ x: 0.5, y: 0.5 }, { x: 1.4, y: -0.2 })).toEqual({ x: 0.5, y: 0, w: 0.5, h: 0.5 });
  });

  it.each([
    [{ x: 0.1, y: 0.1, w: 0.011, h: 0.5 }, true],
    [{ x: 0.1, y: 0.1, w: 0.01, h: 0.5 }, false],
    [{ x: 0.1, y: 0.1, w: 0.5, h: 0.005 }, false],
    [{ x: 0.1, y: 0.1, w: 0, h: 0 }, false],
  ])("a region %o counts as drawn: %s", (region, drawn) => {
    expect(isDrawnRegion(region)).toBe(drawn);
  });

  // The same drag on an image or page shown at different sizes (zoom, window width, pixel
  // ratio) gives the same fractions of the page.
  it.each([
    ["page at 600 px", { left: 100, top: 50, width: 600, height: 776 }],
    ["page at 1200 px (zoomed)", { left: -300, top: -2000, width: 1200, height: 1552 }],
    ["image at 333 px", { left: 7.5, top: 0, width: 333, height: 222 }],
  ])("pointer positions on a %s become page fractions", (_, box) => {
    const at = (fx: number, fy: number) => [box.left + fx * box.width, box.top + fy * box.height] as const;
    const start = pointFraction(...at(0.25, 0.5), box);
    const end = pointFraction(...at(0.75, 0.625), box);
    const region = normalizeRegion(start, end);
    expect(region.x).toBeCloseTo(0.25, 10);
    expect(region.y).toBeCloseTo(0.5, 10);
    expect(region.w).toBeCloseTo(0.5, 10);
    expect(region.h).toBeCloseTo(0.125, 10);
    // and back: the marker's percent box lands where the drag was
    expect(box.left + region.x * box.width).toBeCloseTo(at(0.25, 0)[0], 6);
  });

  it("a pointer outside the box is not clamped until the region is made", () => {
    const box = { left: 0, top: 0, width: 200, height: 100 };
    expect(pointFraction(-20, 150, box)).toEqual({ x: -0.1, y: 1.5 });
    expect(pointFraction(10, 10, { left: 0, top: 0, width: 0, height: 0 })).toEqual({ x: 0, y: 0 });
  });
});

describe("page drawing scale", () => {
  it.each([
    // page w, h, shown width, pixel ratio, expected scale
    [612, 792, 612, 1, 1],
    [612, 792, 612, 2, 2],
    [612, 792, 612, 3, 2], // the ratio is used at most 2
    [612, 792, 306, 0, 0.5], // no ratio known: 1
  ])("a %ix%i page shown %i px wide at ratio %f draws at %f", (w, h, shown, ratio, scale) => {
    expect(pageScale(w, h, shown, ratio)).toBeCloseTo(scale, 10);
  });

  it("a huge page is scaled down to the canvas limit", () => {
    const s = pageScale(5000, 5000, 3000, 2); // 36 million pixels before the limit
    const { width, height } = canvasSize(5000, 5000, s);
    expect(width * height).toBeLessThanOrEqual(maxCanvasPixels);
    expect(width * height).toBeGreaterThan(maxCanvasPixels * 0.999);
    expect(canvasSize(1, 1, 0.001)).toEqual({ width: 1, height: 1 });
  });

  it.each([
    [0, 300, 300],
    [600, 620, 600],
    [600, 690, 600], // 15% of 600 is 90
    [600, 691, 691],
    [100, 124, 100], // at least 24 px
    [100, 125.4, 125],
  ])("adopted width %i, measured %f: adopts %i", (adopted, measured, expected) => {
    expect(adoptWidth(adopted, measured)).toBe(expected);
  });
});

describe("moments", () => {
  it.each([
    [0, "00:00"],
    [-4, "00:00"],
    [59.99, "00:59"],
    [83.46, "01:23"],
    [3599, "59:59"],
    [3725, "1:02:05"],
    [36000, "10:00:00"],
    [Number.NaN, "00:00"],
  ])("%f seconds read %s", (seconds, text) => {
    expect(formatMediaTime(seconds)).toBe(text);
  });

  it("a note at 83.46 s is pinned at 83.5 s", () => {
    expect(momentAnchor(83.46)).toEqual({ type: "time", t: 83.5 });
    expect(momentAnchor(0.04)).toEqual({ type: "time", t: 0 });
  });
});

describe("annotation order and labels", () => {
  const note = (id: string, anchor: Record<string, unknown> | null, created_at = "2026-01-01T00:00:00Z"): Annotation => ({
    id, attachment_id: "f", anchor, body: id, created_at, updated_at: created_at, revision_count: 1,
  });

  it("puts whole-file notes first, then pages top to bottom, regions, moments; unreadable anchors last", () => {
    const list = [
      note("broken", { type: "pdf", page: "2" }),
      note("p2-top", { type: "pdf", page: 2, x: 0.5, y: 0.1, w: 0.1, h: 0.1 }),
      note("p1-low", { type: "pdf", page: 1, x: 0, y: 0.9, w: 0.1, h: 0.1 }),
      note("file-late", { type: "file" }, "2026-02-01T00:00:00Z"),
      note("file-early", { type: "file" }, "2026-01-01T00:00:00Z"),
      note("p1-high", { type: "pdf", page: 1, x: 0.9, y: 0.2, w: 0.1, h: 0.1 }),
    ];
    expect(sortAnnotations(list).map((a) => a.id)).toEqual(["file-early", "file-late", "p1-high", "p1-low", "p2-top", "broken"]);
    const regions = [
      note("right", { type: "region", x: 0.6, y: 0.3, w: 0.1, h: 0.1 }),
      note("left", { type: "region", x: 0.1, y: 0.3, w: 0.1, h: 0.1 }),
      note("top", { type: "region", x: 0.9, y: 0.1, w: 0.1, h: 0.1 }),
    ];
    expect(sortAnnotations(regions).map((a) => a.id)).toEqual(["top", "left", "right"]);
    const moments = [note("late", { type: "time", t: 90 }), note("early", { type: "time", t: 1.5 })];
    expect(sortAnnotations(moments).map((a) => a.id)).toEqual(["early", "late"]);
  });

  it.each([
    [{ type: "file" }, "Nota general"],
    [{ type: "region", x: 0, y: 0, w: 0.5, h: 0.5 }, "Zona marcada"],
    [{ type: "pdf", page: 2, x: 0, y: 0, w: 0.5, h: 0.5 }, "Página 2"],
    [{ type: "time", t: 3725 }, "En 1:02:05"],
    [null, "Nota general"],
    [{ type: "time" }, "Nota general"],
  ])("anchor %o reads %s", (anchor, label) => {
    expect(anchorLabel(anchor, i18n.t)).toBe(label);
  });

  it.each([
    ["the image", null, ["r"], true],
    ["page 1", 1, ["p1"], false],
    ["page 2", 2, ["p2"], true],
    ["page 3", 3, [], false],
  ] as const)("on %s lie the markers of its own regions only, and the pending region when it is there", (_, page, ids, pendingHere) => {
    const anchors = [
      { type: "region", x: 0.1, y: 0.1, w: 0.2, h: 0.2 },
      { type: "pdf", page: 1, x: 0.1, y: 0.1, w: 0.2, h: 0.2 },
      { type: "pdf", page: 2, x: 0.1, y: 0.1, w: 0.2, h: 0.2 },
      { type: "time", t: 4 },
      { type: "pdf", page: "2" },
    ];
    const numbered = ["r", "p1", "p2", "moment", "broken"].map((id, i) => ({
      annotation: note(id, anchors[i]),
      number: i + 1,
      anchor: parseAnchor(anchors[i]),
    }));
    const pending = parseAnchor(page === null ? anchors[0] : { ...anchors[2], x: 0.5 });
    const regions = regionsOn(numbered, pending, page);
    expect(regions.markers.map((m) => m.id)).toEqual(ids);
    expect(regions.pending !== null).toBe(pendingHere);
  });
});
