import { describe, expect, it } from "vitest";
import { messages } from "./tables";

// Every message key written literally in the interface's code must stand in the tables (a
// counted text by its base key, with both forms present).
const sources = import.meta.glob(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

const namespaces = Object.keys(messages.es);

function has(key: string): boolean {
  let node: unknown = messages.es;
  for (const name of key.split(".")) {
    if (typeof node !== "object" || node === null || !(name in node)) return false;
    node = (node as Record<string, unknown>)[name];
  }
  return typeof node === "string";
}

describe("keys in use", () => {
  const used = new Map<string, string>();
  for (const [file, text] of Object.entries(sources)) {
    for (const match of text.matchAll(/"([a-zA-Z]+(?:\.[a-zA-Z0-9_]+){1,2})"/g)) {
      if (namespaces.includes(match[1].split(".")[0])) used.set(match[1], file);
    }
  }

  it("finds the keys the components use", () => {
    expect(used.size).toBeGreaterThan(20);
  });

  it.each([...used.entries()])("%s (in %s) exists", (key) => {
    expect(has(key) || (has(`${key}_one`) && has(`${key}_other`))).toBe(true);
  });
});
