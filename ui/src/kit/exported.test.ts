import { describe, expect, it } from "vitest";
import i18n from "../i18n";
import { exportedMessage } from "./exported";

const shown = (message: ReturnType<typeof exportedMessage>) =>
  "key" in message.text ? i18n.t(message.text.key, message.text.values) : "";

describe("exportedMessage", () => {
  it("tells the path alone as a success when every character was drawn", () => {
    const message = exportedMessage("/home/ana/Poder.pdf");
    expect(message.kind).toBe("success");
    expect(shown(message)).toBe(i18n.t("documents.exported", { path: "/home/ana/Poder.pdf" }));
  });

  it.each([
    // Each named with its code: the window may have no font for it either.
    { name: "one", undrawn: ["\u0378"], count: 1, chars: "\u0378 (U+0378)" },
    { name: "beyond the basic plane", undrawn: ["a", "\u{10FFFD}"], count: 2, chars: "a (U+0061), \u{10FFFD} (U+10FFFD)" },
    { name: "more than are named", undrawn: ["\u4E00"], count: 3000, chars: "\u4E00 (U+4E00), …" },
  ])("names what could not be drawn, with the path: $name", ({ undrawn, count, chars }) => {
    const message = exportedMessage({ path: "/p.pdf", undrawn, undrawn_count: count });
    expect(message.kind).toBe("info");
    expect(shown(message)).toBe(i18n.t("documents.exportedUndrawn", { path: "/p.pdf", count, chars }));
    expect(shown(message)).toContain(chars);
    expect(shown(message)).toContain("/p.pdf");
  });
});
