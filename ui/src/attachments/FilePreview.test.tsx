import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import type { DocParagraph, Preview } from "../api";
import { answer, calls, commandError, resetFakeBridge } from "../app/testing/fakeBridge";
import i18n from "../i18n";
import { FilePreview } from "./FilePreview";

beforeEach(() => resetFakeBridge());

const para = (text: string, extra: Partial<DocParagraph> = {}): DocParagraph => ({
  heading: 0, list: null, align: "left", runs: text ? [{ text, bold: false, italic: false, underline: false }] : [], ...extra,
});
const bodyRows = () =>
  [...document.querySelectorAll("[data-preview-table] tbody tr")].map((tr) =>
    [...tr.querySelectorAll("td")].map((td) => td.textContent),
  );

async function show(preview: Preview) {
  answer("attachment_preview", preview);
  render(<FilePreview attachment={{ id: "f1" }} />);
  await waitFor(() => expect(document.querySelector("[data-preview]")).not.toBeNull());
  expect(calls.map((c) => [c.command, c.args])).toEqual([["attachment_preview", { id: "f1" }]]);
}

describe("table previews", () => {
  it("fills short rows to the longest and renumbers when the header switch is off", async () => {
    await show({ type: "table", rows: [["a", "b", "c"], ["1", "2", "3", "4", "5"], ["x", "y", "z", "w"]], delimiter: ",", total_rows: 3, truncated: false });
    expect([...document.querySelectorAll("[data-preview-table] thead th")].map((th) => th.textContent)).toEqual(["#", "a", "b", "c", "", ""]);
    expect(bodyRows()).toEqual([["1", "1", "2", "3", "4", "5"], ["2", "x", "y", "z", "w", ""]]);
    expect(document.querySelector("[data-preview-info]")).toHaveTextContent("3 filas · separador «,»");
    fireEvent.click(screen.getByRole("checkbox", { name: "La primera fila es el encabezado" }));
    expect(document.querySelector("[data-preview-table] thead")).toBeNull();
    expect(bodyRows()[0]).toEqual(["1", "a", "b", "c", "", ""]);
    expect(bodyRows()).toHaveLength(3);
  });

  it("names a tab separator in words; a cut table shows the alert and how many rows it shows", async () => {
    await show({ type: "table", rows: [["a", "b"], ["c", "d"]], delimiter: "tab", total_rows: 50_000, truncated: true });
    expect(document.querySelector("[data-preview-info]")).toHaveTextContent("50000 filas · separador «tabulador» · se muestran 2");
    expect(screen.getByText(/El archivo es muy grande/)).toBeInTheDocument();
  });

  it("an empty table says the file is empty", async () => {
    await show({ type: "table", rows: [], delimiter: ",", total_rows: 0, truncated: false });
    expect(screen.getByText("El archivo está vacío.")).toBeInTheDocument();
  });
});

describe("document previews", () => {
  it("places list markers by level, keeps empty lines, sizes headings and aligns", async () => {
    await show({
      type: "document",
      truncated: false,
      blocks: [
        { type: "paragraph", ...para("Título", { heading: 1, align: "center" }) },
        { type: "paragraph", ...para("") },
        { type: "paragraph", ...para("tercero", { list: { level: 2, ordered: true, number: 3 } }) },
        { type: "paragraph", ...para("viñeta", { list: { level: 0, ordered: false, number: 1 } }) },
        { type: "table", rows: [[[para("celda")]]] },
      ],
    });
    const title = screen.getByText("Título").closest("p")!;
    expect(title.style.fontSize).toBe("1.5rem");
    expect(title.style.textAlign).toBe("center");
    expect((document.querySelector("[data-empty-paragraph]") as HTMLElement).style.height).toBe("1rem");
    const third = screen.getByText("tercero").closest("p")!;
    expect(third.style.paddingLeft).toBe("4.5rem");
    const marker = third.querySelector("[data-list-marker]") as HTMLElement;
    expect(marker).toHaveTextContent("3.");
    expect(marker.style.left).toBe("3rem");
    expect(marker).toHaveAttribute("aria-hidden", "true");
    expect(screen.getByText("viñeta").closest("p")!.querySelector("[data-list-marker]")).toHaveTextContent("•");
    expect(screen.getByText("celda").closest("td")).not.toBeNull();
    expect(screen.getByText(/Vista simplificada de solo lectura/)).toBeInTheDocument();
  });

  it("a document without blocks says the file is empty", async () => {
    await show({ type: "document", blocks: [], truncated: false });
    expect(screen.getByText("El archivo está vacío.")).toBeInTheDocument();
  });
});

describe("text previews and failures", () => {
  it("shows text as text, never as markup", async () => {
    await show({ type: "text", text: "<script>x()</script>\nlínea 2", truncated: false });
    expect(document.querySelector("pre")!.textContent).toBe("<script>x()</script>\nlínea 2");
    expect(document.querySelector("pre script")).toBeNull();
  });

  it("a failed preview shows only the cannot-preview text with the error", async () => {
    answer("attachment_preview", () => {
      throw commandError("not_found");
    });
    render(<FilePreview attachment={{ id: "f1" }} />);
    await waitFor(() => expect(document.querySelector("[data-preview-error]")).not.toBeNull());
    expect(document.querySelector("[data-preview-error]")).toHaveTextContent("No se pudo mostrar este archivo.");
    expect(document.querySelector("[data-preview]")).toBeNull();
  });
});

// What scrolls on its own inside the preview is reached by Tab as one named stop, so that the
// arrow and page keys scroll it; the page around it scrolls by itself.
describe("the parts of a preview that scroll", () => {
  const wide = [[[para("una celda muy ancha")]]];
  it.each([
    ["es", "text", { type: "text", text: "línea\n".repeat(40), truncated: false }, ["Contenido del archivo"]],
    ["en", "text", { type: "text", text: "line\n".repeat(40), truncated: false }, ["Contents of the file"]],
    ["es", "table", { type: "table", rows: [["a"], ["1"]], delimiter: ",", total_rows: 2, truncated: false }, ["Contenido del archivo"]],
    ["en", "table", { type: "table", rows: [["a"], ["1"]], delimiter: ",", total_rows: 2, truncated: false }, ["Contents of the file"]],
    ["es", "document", { type: "document", truncated: false, blocks: [{ type: "table", rows: wide }, { type: "table", rows: wide }] }, ["Tabla 1", "Tabla 2"]],
    ["en", "document", { type: "document", truncated: false, blocks: [{ type: "table", rows: wide }] }, ["Table 1"]],
  ] as [string, string, Preview, string[]][])("in %s, a %s preview is reached by Tab where it scrolls, named", async (lang, _kind, preview, names) => {
    await act(() => i18n.changeLanguage(lang));
    try {
      await show(preview);
      const regions = screen.getAllByRole("region");
      expect(regions.map((region) => region.getAttribute("aria-label"))).toEqual(names);
      for (const region of regions) expect(region.tabIndex).toBe(0);
    } finally {
      await act(() => i18n.changeLanguage("es"));
    }
  });
});
