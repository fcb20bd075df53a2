// The window shows while its backend starts: calls from the page wait until the backend is up;
// a backend that cannot start is told in the window, and the program then ends with status 1.
// Both run the window over the stand-in backend, whose start can be made slow or failing.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { call, closeWindow, openWindow, program, waitUntil } from "./helpers.mjs";
import { closeFromWindowManager, windows } from "./first-run-helpers.mjs";

const stub = path.join(path.dirname(program ?? ""), "pendrel-e2e-stub");
const work = process.env.E2E_WORK ?? "/tmp";

/** A launcher of the stand-in program whose backend starts as `how`; it records the exit status. */
function launcher(how, statusFile) {
  const file = path.join(work, `launch-stub-${how.replace(/\W/g, "-")}.sh`);
  fs.writeFileSync(file,
    `#!/bin/sh\nPENDREL_STUB_START='${how}' '${stub}' "$@"\necho $? > '${statusFile}'\n`, { mode: 0o755 });
  fs.rmSync(statusFile, { force: true });
  return file;
}

describe("the window's start beside its backend", { skip: !fs.existsSync(stub) && "needs pendrel-e2e-stub" }, () => {
  let driver = null;
  after(() => closeWindow(driver));

  it("answers the calls made while the backend was starting once it is up", async (t) => {
    const status = path.join(work, "slow-start.status");
    const started = Date.now();
    driver = await openWindow(launcher("slow:3000", status));
    const shown = Date.now() - started;
    const answer = await call(driver, "stub_echo", { text: "ñandú", n: 7 });
    assert.equal(answer.status, 200);
    assert.deepEqual(answer.body, { text: "ñandú", n: 7 });
    // The page's own first calls waited as well, and were answered (the stand-in refuses them).
    await waitUntil("the page's first calls answered", () =>
      driver.executeScript("return document.querySelector('[data-stage=\"loading\"]') === null"), 30000);
    t.diagnostic(`window rendered ${shown} ms after the launch; a call then waited ${answer.ms.toFixed(0)} ms`);
    await closeWindow(driver);
    driver = null;
    // The driver may end the program itself when the session goes, so its exit status is not
    // waited for here: only for its window to go.
    await waitUntil("the window gone", () => windows().length === 0, 30000);
  });

  it("tells a failed start in the window, answers calls with it and ends with status 1", async () => {
    const status = path.join(work, "failed-start.status");
    driver = await openWindow(launcher("fail", status));
    const answer = await call(driver, "app_status");
    assert.equal(answer.status, 503);
    assert.equal(answer.body, "Failed to setup app: stub start failed");

    // The main window and the dialog that says why.
    const shown = await waitUntil("the dialog", () => {
      const ids = windows();
      return ids.length === 2 ? ids : null;
    }, 30000);
    const dialog = shown.map(Number).sort((a, b) => a - b)[1];
    closeFromWindowManager(String(dialog));
    await waitUntil("the program ended", () => fs.existsSync(status), 30000);
    assert.equal(fs.readFileSync(status, "utf8").trim(), "1");
    await closeWindow(driver);
    driver = null;
  });
});
