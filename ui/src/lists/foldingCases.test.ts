import { describe, expect, it } from "vitest";
import table from "../../../src/core/search/testdata/folding_cases.json";
import { matchesQuery } from "./listFunctions";

// The table of folding cases shared with the backend's search tests. Rows with ui_match are the
// places where the interface's folding knowingly parts from the backend's (the row says why).
interface FoldingCase {
  text: string;
  query: string;
  match: boolean;
  ui_match?: boolean;
  why?: string;
}

describe("foldText against the shared folding cases", () => {
  const cases = (table as { cases: FoldingCase[] }).cases;

  it("reads the shared table", () => expect(cases.length).toBeGreaterThan(0));

  it.each(cases.map((c) => [c.text, c.query, c.ui_match ?? c.match] as const))(
    "%j searched for %j matches: %j",
    (text, query, match) => expect(matchesQuery(query, text)).toBe(match),
  );
});
