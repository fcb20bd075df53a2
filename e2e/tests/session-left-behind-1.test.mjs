// The first of a pair: this file starts a session the way a start that answered too late does
// (the file never learns its id) and ends without ending it. The second file, run next, must
// still get a window: each file has a driver of its own, and the run ends what a file left.
import { describe, it } from "node:test";
import assert from "node:assert/strict";

import { program } from "./helpers.mjs";

describe("a session left behind by a test file", () => {
  it("is started and left running", async () => {
    const answer = await fetch(`${process.env.PENDREL_WEBDRIVER}/session`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            browserName: "pendrel",
            "webkitgtk:browserOptions": { binary: program, args: ["--automation"] },
          },
        },
      }),
      signal: AbortSignal.timeout(120000),
    });
    assert.equal(answer.status, 200, await answer.text());
  });
});
