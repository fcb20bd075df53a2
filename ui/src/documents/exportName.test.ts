import { describe, expect, it } from "vitest";
import { composedTitle, exportFileName } from "./exportName";

describe("export file names", () => {
  it.each([
    ["Contrato: A/B", "Contrato A B"],
    ['\\/:*?"<>|', "documento"],
    ["  a \t\n b  ", "a b"],
    ["x".repeat(130), "x".repeat(120)],
    [`${"x".repeat(119)}😀😀`, `${"x".repeat(119)}😀`],
    [`${"x".repeat(119)} y`, `${"x".repeat(119)} `],
  ])("%j is suggested as %j", (title, name) => {
    expect(exportFileName(title)).toBe(name);
  });
});

describe("new document titles", () => {
  it("joins a template's name and the client's name; a blank document keeps its own name", () => {
    expect(composedTitle("Poder", true, "Ana Ruiz")).toBe("Poder — Ana Ruiz");
    expect(composedTitle("Documento sin título", false, "Ana Ruiz")).toBe("Documento sin título");
  });

  it("cuts a long composed title to 200 code points, never inside a pair", () => {
    const title = composedTitle("😀".repeat(195), true, "Ana Ruiz");
    expect(Array.from(title)).toHaveLength(200);
    expect(title).toBe(`${"😀".repeat(195)} — An`);
    expect(composedTitle("x".repeat(199) + "😀", true, "Ana")).toBe("x".repeat(199) + "😀");
  });
});
