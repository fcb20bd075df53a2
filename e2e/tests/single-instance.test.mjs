// The program as a user starts it (no automation): one instance per session, and the window's
// close button goes through the page before the window goes.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { program, within } from "./helpers.mjs";

const x11 = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "tools", "x11.py");

function windows() {
  return execFileSync("python3", [x11, "find", "Pendrel"], { encoding: "utf8", timeout: 5000 })
    .split("\n").filter(Boolean);
}

async function waitFor(what, test, ms = 15000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > until) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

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
    const [window] = await waitFor("the first window", () => windows().length === 1 && windows());
    // Let the interface load, so that the close request reaches the page.
    await new Promise((r) => setTimeout(r, 1500));

    const began = Date.now();
    const second = start();
    started.push(second);
    const outcome = await within(15000, "the second start", second.exited);
    assert.deepEqual(outcome, { code: 0, signal: null });
    console.log(`second start handed over and ended in ${Date.now() - began} ms`);
    assert.equal(first.exitCode, null, "the first program still runs");
    assert.deepEqual(windows(), [window], "still one window");

    execFileSync("python3", [x11, "close", window], { timeout: 5000 });
    const closed = await within(15000, "closing the window", first.exited);
    assert.deepEqual(closed, { code: 0, signal: null });
  });
});
