import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { resetMediaBaseForTests, type Annotation, type Attachment } from "../api";
import { answer, calls, commandError, resetFakeBridge } from "../app/testing/fakeBridge";
import { expectEscapeAnswersNo } from "../app/testing/inlineQuestion";
import { AttachmentViewer } from "./AttachmentViewer";

const sent = (command: string) => calls.filter((c) => c.command === command).map((c) => c.args);
const action = (name: string, root: ParentNode = document) => root.querySelector(`[data-action="${name}"]`) as HTMLElement;
const item = (n: number) => document.querySelector(`[data-annotation="${n}"]`) as HTMLElement;

function attachment(kind: Attachment["kind"], extra: Partial<Attachment> = {}) {
  return { id: "f1", filename: `archivo.${kind}`, kind, preview: null, size: 1536, ...extra } as Attachment;
}

function note(id: string, anchor: Record<string, unknown> | null, extra: Partial<Annotation> = {}): Annotation {
  return {
    id, attachment_id: "f1", anchor, body: `cuerpo ${id}`, created_at: "2026-05-01T12:00:00Z",
    updated_at: "2026-05-01T12:00:00Z", revision_count: 1, ...extra,
  };
}

// The drawing layer measured as a 400 × 200 box at (100, 50).
function drawOn(layer: Element, from: [number, number], to: [number, number]) {
  (layer as HTMLElement).getBoundingClientRect = () => ({ left: 100, top: 50, width: 400, height: 200 }) as DOMRect;
  fireEvent.pointerDown(layer, { button: 0, pointerId: 1, clientX: from[0], clientY: from[1] });
  fireEvent.pointerMove(layer, { pointerId: 1, clientX: to[0], clientY: to[1] });
  fireEvent.pointerUp(layer, { pointerId: 1, clientX: to[0], clientY: to[1] });
}

beforeEach(() => {
  resetFakeBridge();
  resetMediaBaseForTests();
  // jsdom has no pointer events; mouse events carry the same coordinates
  if (typeof window.PointerEvent === "undefined") {
    class FakePointerEvent extends MouseEvent {
      pointerId: number;
      constructor(type: string, init: PointerEventInit = {}) {
        super(type, init);
        this.pointerId = init.pointerId ?? 0;
      }
    }
    vi.stubGlobal("PointerEvent", FakePointerEvent);
  }
  HTMLMediaElement.prototype.pause = vi.fn();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("viewer: regions on an image", () => {
  it("a drag makes a region note; the drag beyond the edge is clamped; it is sent as drawn", async () => {
    answer("list_annotations", []);
    answer("create_annotation", note("n1", { type: "region", x: 0.25, y: 0.5, w: 0.75, h: 0.5 }));
    render(<AttachmentViewer attachment={attachment("image")} onBack={() => {}} />);
    expect(document.querySelector("[data-viewer-image]")).toHaveAttribute("src", "vault://localhost/f1");
    // from (25%, 50%) to beyond the bottom-right corner
    drawOn(document.querySelector("[data-region-layer]")!, [200, 150], [600, 400]);
    const composer = document.querySelector("[data-pending-annotation]") as HTMLElement;
    expect(composer).toHaveTextContent("Nueva nota · Zona marcada");
    expect(action("save-annotation")).toBeDisabled();
    fireEvent.change(screen.getByPlaceholderText("Escriba la nota…"), { target: { value: "  mancha  " } });
    fireEvent.click(action("save-annotation"));
    await waitFor(() => expect(sent("list_annotations")).toHaveLength(2));
    expect(sent("create_annotation")).toEqual([
      { attachmentId: "f1", anchor: { type: "region", x: 0.25, y: 0.5, w: 0.75, h: 0.5 }, body: "  mancha  " },
    ]);
    expect(document.querySelector("[data-pending-annotation]")).toBeNull();
  });

  it("a drag under 1% makes nothing; drawing deselects the active note", async () => {
    answer("list_annotations", [note("n1", { type: "region", x: 0.1, y: 0.1, w: 0.2, h: 0.2 })]);
    render(<AttachmentViewer attachment={attachment("image")} onBack={() => {}} />);
    const marker = await waitFor(() => {
      const found = document.querySelector('[data-marker="1"]');
      expect(found).not.toBeNull();
      return found as HTMLElement;
    });
    fireEvent.click(marker);
    expect(item(1).className).toContain("amber");
    const layer = document.querySelector("[data-region-layer]")!;
    drawOn(layer, [200, 150], [203, 190]); // under 1% wide
    expect(document.querySelector("[data-pending-annotation]")).toBeNull();
    expect(item(1).className).toContain("amber");
    drawOn(layer, [300, 150], [400, 200]);
    expect(document.querySelector("[data-pending-annotation]")).not.toBeNull();
    expect(item(1).className).not.toContain("amber");
  });

  it("a failed save keeps the composer open with its text and shows the error there", async () => {
    answer("list_annotations", []);
    answer("create_annotation", () => {
      throw commandError("no_open_session");
    });
    render(<AttachmentViewer attachment={attachment("image")} onBack={() => {}} />);
    fireEvent.click(action("general-note"));
    fireEvent.change(screen.getByPlaceholderText("Escriba la nota…"), { target: { value: "hola" } });
    fireEvent.click(action("save-annotation"));
    const composer = document.querySelector("[data-pending-annotation]") as HTMLElement;
    await waitFor(() => expect(composer.querySelector('[role="alert"]')).not.toBeNull());
    expect(screen.getByPlaceholderText("Escriba la nota…")).toHaveValue("hola");
    // a new anchor starts an empty composer
    fireEvent.click(action("general-note"));
    expect(screen.getByPlaceholderText("Escriba la nota…")).toHaveValue("");
    expect(document.querySelector('[data-pending-annotation] [role="alert"]')).toBeNull();
  });
});

describe("viewer: moments on a recording", () => {
  it("plays from the media server, pins a note at the rounded time and seeks from its chip", async () => {
    answer("media_base", "http://127.0.0.1:4567/m/tok");
    answer("list_annotations", [note("late", { type: "time", t: 3725 }), note("whole", { type: "file" })]);
    answer("create_annotation", note("n", { type: "time", t: 83.5 }));
    render(<AttachmentViewer attachment={attachment("video")} onBack={() => {}} />);
    expect(await screen.findByText(/en un momento de la grabación/)).toBeInTheDocument();
    const video = document.querySelector("[data-viewer-video]") as HTMLVideoElement;
    await waitFor(() => expect(video).toHaveAttribute("src", "http://127.0.0.1:4567/m/tok/f1"));
    await waitFor(() => expect(document.querySelector('[data-moment="2"]')).not.toBeNull());
    expect(document.querySelector('[data-moment="2"]')).toHaveTextContent("2 · 1:02:05");
    fireEvent.click(document.querySelector('[data-moment="2"]')!);
    expect(video.currentTime).toBe(3725);
    expect(item(2).className).toContain("amber");

    video.currentTime = 83.46;
    fireEvent.timeUpdate(video);
    const pin = document.querySelector("[data-note-at-time]") as HTMLElement;
    expect(pin).toHaveTextContent("Nota en 01:23");
    fireEvent.click(pin);
    expect(HTMLMediaElement.prototype.pause).toHaveBeenCalled();
    expect(document.querySelector("[data-pending-annotation]")).toHaveTextContent("En 01:23");
    fireEvent.change(screen.getByPlaceholderText("Escriba la nota…"), { target: { value: "testigo" } });
    fireEvent.click(action("save-annotation"));
    await waitFor(() => expect(sent("create_annotation")).toHaveLength(1));
    expect(sent("create_annotation")[0].anchor).toEqual({ type: "time", t: 83.5 });
    expect(sent("media_base")).toHaveLength(1);
  });
});

describe("viewer: after a change", () => {
  it("a note saved on a recording keeps the player's source, the chosen note and the time", async () => {
    answer("media_base", "http://127.0.0.1:4567/m/tok");
    answer("list_annotations", [note("late", { type: "time", t: 3725 })]);
    answer("create_annotation", note("n", { type: "file" }));
    render(<AttachmentViewer attachment={attachment("audio")} onBack={() => {}} />);
    const audio = document.querySelector("[data-viewer-audio]") as HTMLAudioElement;
    await waitFor(() => expect(audio).toHaveAttribute("src", "http://127.0.0.1:4567/m/tok/f1"));
    await waitFor(() => expect(document.querySelector('[data-moment="1"]')).not.toBeNull());
    fireEvent.click(document.querySelector('[data-moment="1"]')!);
    fireEvent.timeUpdate(audio);

    fireEvent.click(action("general-note"));
    fireEvent.change(screen.getByPlaceholderText("Escriba la nota…"), { target: { value: "resumen" } });
    fireEvent.click(action("save-annotation"));
    await waitFor(() => expect(sent("list_annotations")).toHaveLength(2));
    await waitFor(() => expect(document.querySelector("[data-pending-annotation]")).toBeNull());
    expect(audio).toHaveAttribute("src", "http://127.0.0.1:4567/m/tok/f1");
    expect(item(1).className).toContain("amber");
    expect(document.querySelector("[data-note-at-time]")).toHaveTextContent("Nota en 1:02:05");
  });
});

describe("viewer: files without a view", () => {
  it("offers only general notes and saving a copy; a saved copy names its path, a cancel says nothing", async () => {
    answer("list_annotations", []);
    answer("save_attachment_copy", "/home/ana/copia.bin");
    render(<AttachmentViewer attachment={attachment("other")} onBack={() => {}} />);
    expect(await screen.findByText("Añada una nota general a este archivo.")).toBeInTheDocument();
    expect(document.querySelector("[data-region-layer]")).toBeNull();
    expect(document.querySelector("[data-note-at-time]")).toBeNull();
    expect(action("general-note")).not.toBeNull();
    fireEvent.click(action("save-copy-notice"));
    await screen.findByText("Copia guardada: /home/ana/copia.bin");
    answer("save_attachment_copy", null);
    fireEvent.click(action("save-copy"));
    await waitFor(() => expect(sent("save_attachment_copy")).toHaveLength(2));
    expect(screen.getByText("Copia guardada: /home/ana/copia.bin")).toBeInTheDocument();
    expect(sent("save_attachment_copy")).toEqual([{ id: "f1" }, { id: "f1" }]);
  });
});

describe("viewer: the list of notes", () => {
  it("numbers notes in order, shows bodies as text, and the versions button only with more than one", async () => {
    answer("list_annotations", [
      note("b", { type: "region", x: 0, y: 0.5, w: 0.1, h: 0.1 }, { body: "<b>negrita</b>", revision_count: 2 }),
      note("a", { type: "file" }),
    ]);
    answer("annotation_revisions", [
      { id: "r1", session_id: "s", anchor: null, body: "primera", created_at: "2026-05-01T12:00:00Z" },
      { id: "r2", session_id: "s", anchor: null, body: "<b>negrita</b>", created_at: "2026-05-02T12:00:00Z" },
    ]);
    render(<AttachmentViewer attachment={attachment("image")} onBack={() => {}} />);
    await waitFor(() => expect(item(2)).not.toBeNull());
    expect(item(1)).toHaveTextContent("Nota general");
    expect(action("annotation-versions", item(1))).toBeNull();
    expect(item(2)).toHaveTextContent("<b>negrita</b>");
    expect(item(2).querySelector("b")).toBeNull();
    fireEvent.click(action("annotation-versions", item(2)));
    await waitFor(() => expect(item(2).querySelector("[data-annotation-versions]")).not.toBeNull());
    expect(item(2).querySelector("[data-annotation-versions]")).toHaveTextContent("Versión 1");
    expect(item(2).querySelector("[data-annotation-versions]")).toHaveTextContent("Versión 2");
    fireEvent.click(action("annotation-versions", item(2)));
    expect(item(2).querySelector("[data-annotation-versions]")).toBeNull();
    expect(sent("annotation_revisions")).toEqual([{ id: "b" }]);
  });

  it("edits with the anchor as listed; a failed delete shows its error in the item and keeps the question", async () => {
    const anchor = { type: "pdf", page: 2, x: 0.1, y: 0.2, w: 0.3, h: 0.4, extra: "as stored" };
    answer("list_annotations", [note("n1", anchor)]);
    answer("update_annotation", note("n1", anchor, { body: "nuevo", updated_at: "2026-05-03T00:00:00Z" }));
    answer("delete_annotation", () => {
      throw commandError("no_open_session");
    });
    render(<AttachmentViewer attachment={attachment("other")} onBack={() => {}} />);
    await waitFor(() => expect(item(1)).not.toBeNull());
    fireEvent.click(action("edit-annotation", item(1)));
    fireEvent.change(item(1).querySelector("textarea")!, { target: { value: "nuevo" } });
    fireEvent.click(action("save-edit", item(1)));
    await waitFor(() => expect(sent("list_annotations")).toHaveLength(2));
    expect(sent("update_annotation")).toEqual([{ id: "n1", anchor, body: "nuevo" }]);
    fireEvent.click(action("delete-annotation", item(1)));
    fireEvent.click(action("confirm-delete-annotation", item(1)));
    await waitFor(() => expect(item(1).querySelector('[role="alert"]')).not.toBeNull());
    expect(action("confirm-delete-annotation", item(1))).not.toBeNull();
  });

  it("Escape answers the delete question no, without a call", async () => {
    answer("list_annotations", [note("n1", { type: "file" })]);
    render(<AttachmentViewer attachment={attachment("other")} onBack={() => {}} />);
    await waitFor(() => expect(item(1)).not.toBeNull());
    expectEscapeAnswersNo(() => action("delete-annotation", item(1)), () => action("confirm-delete-annotation", item(1)));
    expect(sent("delete_annotation")).toEqual([]);
  });

  it("a failed load shows its error as the viewer's message", async () => {
    answer("list_annotations", () => {
      throw commandError("locked");
    });
    render(<AttachmentViewer attachment={attachment("other")} onBack={() => {}} />);
    await waitFor(() => expect(document.querySelector('[data-viewer-msg="error"]')).not.toBeNull());
  });
});
