// Closing the real window while a document is being exported to a file the lawyer chose: the
// close names the file and asks first; waiting writes the whole file and then closes. And the
// program told to end (SIGTERM) during an export stops it: nothing is left beside the file, on a
// FUSE view of a folder too (where the file is first written under a name of its own).
//
// The export is held, its file written beside the target, until the test releases it
// (PENDREL_EXPORT_HOLD, honoured by a build configured for tests), so that the close or the end
// surely comes while it runs.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import {
  closeFromWindowManager,
  closeWindow,
  findWindows,
  hasStubBackend,
  openWindow,
  programProcesses,
  waitUntil,
} from "./helpers.mjs";
import {
  click,
  createClient,
  ok,
  prepareDataFolder,
  unlockThroughScreen,
  waitFor,
  waitWindowGone,
} from "./archives-helpers.mjs";
import { chooseInSaveDialog } from "./attachments-helpers.mjs";
import { launcherWith } from "./cloud-helpers.mjs";

const work = path.join(process.env.E2E_WORK ?? fs.mkdtempSync("/tmp/pendrel-close-export-"), "close-during-export");
const release = path.join(work, "release");

/** Opens a held window on a data folder with one client, unlocked. Answers null over the stand-in. */
async function openHeld() {
  const [client] = prepareDataFolder([createClient("Ana Ruiz Colón")]);
  fs.rmSync(release, { force: true });
  const driver = await openWindow(launcherWith(work, { PENDREL_EXPORT_HOLD: release }));
  if (await hasStubBackend(driver)) return { driver, stub: true };
  await unlockThroughScreen(driver);
  return { driver, stub: false, archiveId: client.archive.id };
}

/** In the client, a new document from a template, its PDF export chosen to `target` and held. */
async function exportHeld(driver, archiveId, target) {
  await click(driver, `[data-archive-card="${archiveId}"]`);
  await waitFor(driver, "[data-session-running]");
  await click(driver, "#archive-tab-panel-tab-documents");
  await click(driver, '[data-action="new-document"]');
  await click(driver, '[data-template-card="builtin-services-en"]');
  await waitFor(driver, '[data-view="document-editor"] .doc-paper');
  await click(driver, '[data-action="export-pdf"]');
  // Taken once the backend lists the export under the chosen file.
  await chooseInSaveDialog(target, async () =>
    (await ok(driver, "running_exports")).some((running) => running.path === target));
}

describe("closing the window during an export", () => {
  let driver;

  before(() => fs.mkdirSync(work, { recursive: true }));
  after(() => closeWindow(driver));

  it("names the file and asks first; waiting writes the whole file, then the window closes", async (t) => {
    const opened = await openHeld();
    driver = opened.driver;
    if (opened.stub) return t.skip("needs the real backend");
    const target = path.join(work, "Services agreement.pdf");
    await exportHeld(driver, opened.archiveId, target);

    const [window] = findWindows();
    closeFromWindowManager(window);
    const question = await waitFor(driver, '[data-exports-closing="asking"]', { ms: 15000 });
    assert.match(await question.getText(), /Services agreement\.pdf/);
    await click(driver, '[data-exports-closing="asking"] button', { text: /^Wait and close$/ });
    await waitFor(driver, '[data-exports-closing="waiting"]');
    // A second close while waiting keeps the wait.
    closeFromWindowManager(window);
    await waitFor(driver, '[data-exports-closing="waiting"]');
    assert.equal(fs.existsSync(target), false, "nothing is placed while the export is held");

    fs.writeFileSync(release, "");
    // The export written, the close goes on: the client's session is closed and billed.
    await waitFor(driver, '[data-close-dialog="open"]', { ms: 60000 });
    const pdf = fs.readFileSync(target);
    assert.equal(pdf.subarray(0, 5).toString("latin1"), "%PDF-");
    assert.match(pdf.subarray(-32).toString("latin1"), /%%EOF\s*$/);
    await click(driver, '[data-close-option="consultation"] [data-action="close-type"]');
    await waitWindowGone();
    await closeWindow(driver);
    driver = null;
  });

  it("told to end during an export, stops it and leaves the lawyer's file as it was, with nothing beside it", async (t) => {
    const real = path.join(work, "real");
    const view = path.join(work, "view");
    fs.rmSync(real, { recursive: true, force: true });
    fs.mkdirSync(real, { recursive: true });
    fs.mkdirSync(view, { recursive: true });
    try {
      execFileSync("bindfs", [real, view], { timeout: 30000 });
    } catch (error) {
      return t.skip(`no FUSE view of a folder here (${error.message})`);
    }
    try {
      const opened = await openHeld();
      driver = opened.driver;
      if (opened.stub) return t.skip("needs the real backend");
      const name = "Services agreement.pdf";
      await exportHeld(driver, opened.archiveId, path.join(view, name));
      // Held with its file written beside the target, under a name of its own.
      await waitUntil("the file written beside the target", () => fs.readdirSync(real).length > 0, 60000);
      fs.writeFileSync(path.join(real, name), "the lawyer's older file");

      const pids = driver.programPids;
      for (const pid of pids) process.kill(pid, "SIGTERM");
      await waitUntil("the program to end", () => !programProcesses().some((pid) => pids.includes(pid)), 60000);
      assert.deepEqual(fs.readdirSync(real), [name]);
      assert.equal(fs.readFileSync(path.join(real, name), "utf8"), "the lawyer's older file");
    } finally {
      // Lazily: a process still inside the view must not hide how the test ended.
      execFileSync("fusermount", ["-u", "-z", view], { timeout: 30000 });
    }
    await closeWindow(driver);
    driver = null;
  });
});
