// The program as a user starts it (no automation): one instance per session, and the window's
// close button goes through the page before the window goes.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";

import { closeFromWindowManager, findWindows as windows, program, waitUntil as waitFor, within } from "./helpers.mjs";

function start() {
  const child = spawn(program, [], { stdio: ["ignore", "inherit", "inherit"] });
  child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return child;
}

describe("a program started by the user", () => {
  const started = [];
  after(() => started.forEach((c) => c.exitCode === null && c.kill("SIGKILL")));

  it("hands a second start over to the running window and closes through the page", async () => {
    const first = start();
    started.push(first);
    const [window] = await waitFor("the first window", () => windows().length === 1 && windows(), 60000);
    // Let the interface load, so that the close request reaches the page.
    await new Promise((r) => setTimeout(r, 1500));

    const began = Date.now();
    const second = start();
    started.push(second);
    const outcome = await within(60000, "the second start", second.exited);
    assert.deepEqual(outcome, { code: 0, signal: null });
    console.log(`second start handed over and ended in ${Date.now() - began} ms`);
    assert.equal(first.exitCode, null, "the first program still runs");
    assert.deepEqual(windows(), [window], "still one window");

    closeFromWindowManager(window);
    const closed = await within(60000, "closing the window", first.exited);
    assert.deepEqual(closed, { code: 0, signal: null });
  });
});
