// The program as a user starts it (no automation): one instance per session, and the window's
// close button ends it cleanly. Whether the close reaches a page that has loaded or is taken by
// the shell before the page is there, the program ends with status 0; how the page holds a close
// is covered under automation in window.test.mjs.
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

  it("hands a second start over to the running window and ends cleanly when closed", async () => {
    const first = start();
    started.push(first);
    const [window] = await waitFor("the first window", () => windows().length === 1 && windows(), 60000);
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
