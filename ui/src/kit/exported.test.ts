import { describe, expect, it } from "vitest";
import i18n from "../i18n";
import { exportedMessage, withUndrawn } from "./exported";
import { said, type Said } from "./said";

// The text as useSay shows it: the parts of a message in a row, joined by a space.
const shown = (text: Said): string => {
  if ("all" in text) return text.all.map(shown).join(" ");
  return "key" in text ? i18n.t(text.key, text.values) : "";
};
const done = said("clientExport.done", { path: "/out/Ana" });

describe("export messages", () => {
  it("tell the path alone as a success when every character was drawn", () => {
    const message = exportedMessage("/home/ana/Poder.pdf");
    expect(message.kind).toBe("success");
    expect(shown(message.text)).toBe(i18n.t("documents.exported", { path: "/home/ana/Poder.pdf" }));
    expect(withUndrawn(done, [{}, { undrawn: [], undrawn_count: 0 }])).toEqual({ kind: "success", text: done });
  });

  it.each([
    // Each named with its code: the window may have no font for it either.
    { name: "one", files: [{ undrawn: ["\u0378"], undrawn_count: 1 }], count: 1, chars: "\u0378 (U+0378)" },
    {
      name: "beyond the basic plane, in code order",
      files: [{ undrawn: ["\u{10FFFD}", "a"], undrawn_count: 2 }],
      count: 2,
      chars: "a (U+0061), \u{10FFFD} (U+10FFFD)",
    },
    {
      name: "more than are named",
      files: [{ undrawn: ["\u4E00"], undrawn_count: 3000 }],
      count: 3000,
      chars: "\u4E00 (U+4E00), …",
    },
    {
      name: "several archives, each character once",
      files: [{}, { undrawn: ["\u0378", "\u4E00"], undrawn_count: 2 }, { undrawn: ["\u0378"], undrawn_count: 1 }],
      count: 2,
      chars: "\u0378 (U+0378), \u4E00 (U+4E00)",
    },
  ])("name what could not be drawn after what was done: $name", ({ files, count, chars }) => {
    const message = withUndrawn(done, files);
    expect(message.kind).toBe("info");
    expect(shown(message.text)).toBe(`${shown(done)} ${i18n.t("documents.undrawn", { count, chars })}`);
  });

  it("name the path of a file whose PDF could not draw some characters", () => {
    const message = exportedMessage({ path: "/p.pdf", undrawn: ["\u0378"], undrawn_count: 1 });
    expect(message.kind).toBe("info");
    expect(shown(message.text)).toBe(
      `${i18n.t("documents.exported", { path: "/p.pdf" })} ${i18n.t("documents.undrawn", { count: 1, chars: "\u0378 (U+0378)" })}`,
    );
  });
});
