import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { centreSquare, makePhotoThumbnail } from "./photoThumbnail";

// jsdom decodes no images and draws nothing: the image element and the canvas are stood in
// for, and what the thumbnail maker asks of them is recorded.
let decoded: { width: number; height: number } | "broken";
const drawn: { op: string; args: unknown[] }[] = [];
const revoked: string[] = [];
let canvasSize: { width: number; height: number } | null = null;

class FakeImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 0;
  naturalHeight = 0;
  set src(_url: string) {
    queueMicrotask(() => {
      if (decoded === "broken") {
        this.onerror?.();
      } else {
        this.naturalWidth = decoded.width;
        this.naturalHeight = decoded.height;
        this.onload?.();
      }
    });
  }
}

beforeEach(() => {
  drawn.length = 0;
  revoked.length = 0;
  canvasSize = null;
  vi.stubGlobal("Image", FakeImage);
  URL.createObjectURL = vi.fn(() => "blob:picked");
  URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
  const context = {
    set fillStyle(value: string) {
      drawn.push({ op: "fillStyle", args: [value] });
    },
    fillRect: (...args: unknown[]) => drawn.push({ op: "fillRect", args }),
    drawImage: (...args: unknown[]) => drawn.push({ op: "drawImage", args: args.slice(1) }),
  };
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    canvasSize = { width: this.width, height: this.height };
    return context as unknown as CanvasRenderingContext2D;
  } as never);
  vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockImplementation((type?: string, quality?: unknown) => {
    drawn.push({ op: "toDataURL", args: [type, quality] });
    return "data:image/jpeg;base64,/9j/AAAA==";
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("centre square", () => {
  it.each([
    [300, 400, { x: 0, y: 50, side: 300 }],
    [400, 300, { x: 50, y: 0, side: 300 }],
    [256, 256, { x: 0, y: 0, side: 256 }],
    [301, 100, { x: 100.5, y: 0, side: 100 }],
  ])("of %d × %d", (width, height, square) => {
    expect(centreSquare(width, height)).toEqual(square);
  });
});

describe("photo thumbnail", () => {
  it("draws the centred square of a portrait on white onto 256 × 256 and answers the JPEG's base64", async () => {
    decoded = { width: 300, height: 400 };
    const base64 = await makePhotoThumbnail(new Blob(["x"], { type: "image/png" }));
    expect(base64).toBe("/9j/AAAA==");
    expect(canvasSize).toEqual({ width: 256, height: 256 });
    expect(drawn).toEqual([
      { op: "fillStyle", args: ["#fff"] },
      { op: "fillRect", args: [0, 0, 256, 256] },
      { op: "drawImage", args: [0, 50, 300, 300, 0, 0, 256, 256] },
      { op: "toDataURL", args: ["image/jpeg", 0.85] },
    ]);
    expect(revoked).toEqual(["blob:picked"]);
  });

  it("takes the middle columns of a landscape and honours another size", async () => {
    decoded = { width: 400, height: 300 };
    await makePhotoThumbnail(new Blob(["x"]), 64);
    expect(canvasSize).toEqual({ width: 64, height: 64 });
    expect(drawn.find((d) => d.op === "drawImage")?.args).toEqual([50, 0, 300, 300, 0, 0, 64, 64]);
  });

  it.each([
    ["a file that does not decode", "broken" as const],
    ["an image without width", { width: 0, height: 300 }],
    ["an image without height", { width: 300, height: 0 }],
  ])("fails with 'image' for %s and still revokes the object URL", async (_name, image) => {
    decoded = image;
    await expect(makePhotoThumbnail(new Blob(["x"]))).rejects.toThrow("image");
    expect(revoked).toEqual(["blob:picked"]);
    expect(drawn.some((d) => d.op === "toDataURL")).toBe(false);
  });
});
