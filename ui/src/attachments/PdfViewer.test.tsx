import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PdfViewer } from "./PdfViewer";

afterEach(() => vi.unstubAllGlobals());

describe("PDF viewer", () => {
  it("a file that cannot be read shows why, and trying again reads it anew", async () => {
    const fetcher = vi.fn(async () => new Response(null, { status: 404 }));
    vi.stubGlobal("fetch", fetcher);
    render(<PdfViewer attachmentId="f 1" pageTarget={null} layer={() => null} />);
    expect(screen.getByText("Cargando…")).toBeInTheDocument();
    await waitFor(() => expect(document.querySelector("[data-pdf-error]")).not.toBeNull());
    expect(document.querySelector("[data-pdf-error]")).toHaveTextContent("No se pudo mostrar este archivo. (HTTP 404)");
    expect(fetcher).toHaveBeenCalledWith("vault://localhost/f%201", expect.anything());
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    await waitFor(() => expect(fetcher).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(document.querySelector("[data-pdf-error]")).not.toBeNull());
  });

  it("the page keeps the timing marks of the latest opening only", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response(null, { status: 404 })));
    const { unmount } = render(<PdfViewer attachmentId="f1" pageTarget={null} layer={() => null} />);
    await waitFor(() => expect(document.querySelector("[data-pdf-error]")).not.toBeNull());
    for (let attempt = 2; attempt <= 3; attempt++) {
      fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
      await waitFor(() => expect(document.querySelector("[data-pdf-error]")).not.toBeNull());
    }
    unmount();
    render(<PdfViewer attachmentId="f2" pageTarget={null} layer={() => null} />);
    await waitFor(() => expect(document.querySelector("[data-pdf-error]")).not.toBeNull());
    expect(performance.getEntriesByName("pdf:start")).toHaveLength(1);
  });
});
