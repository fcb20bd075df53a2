// Closing the real window while a document is being exported to a file the lawyer chose: the
// close names the file and asks first; waiting writes the whole file and then closes. And the
// program told to end (SIGTERM) during an export stops it: nothing is left beside the file, on a
// FUSE view of a folder too (where the file is first written under a name of its own). A folder
// export of many clients is one export: stopped, it leaves the chosen folder as it was; waited
// for, every client's folder is there whole; while it runs the page counts its files.
//
// The export is held, its file written beside the target (a folder export: every file of every
// client written, nothing logged yet), until the test releases it (PENDREL_EXPORT_HOLD, honoured
// by a build configured for tests), so that the close or the end surely comes while it runs.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { Key } from "selenium-webdriver";
import fs from "node:fs";
import path from "node:path";

import {
  closeFromWindowManager,
  closeWindow,
  findWindows,
  hasStubBackend,
  openWindow,
  programProcesses,
  selectedText,
  waitUntil,
} from "./helpers.mjs";
import {
  click,
  createClient,
  ok,
  prepareDataFolder,
  unlockThroughScreen,
  waitFor,
  waitGone,
  waitWindowGone,
} from "./archives-helpers.mjs";
import { chooseInSaveDialog, mainWindow } from "./attachments-helpers.mjs";
import { launcherWith } from "./cloud-helpers.mjs";

const work = path.join(process.env.E2E_WORK ?? fs.mkdtempSync("/tmp/pendrel-close-export-"), "close-during-export");
const release = path.join(work, "release");

/** Opens a held window on a data folder with one client, unlocked. Answers null over the stand-in. */
async function openHeld(clients = ["Ana Ruiz Colón"]) {
  const [client] = prepareDataFolder(clients.map((name) => createClient(name)));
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

const clients = Array.from({ length: 12 }, (_, i) => `Cliente ${String(i + 1).padStart(2, "0")} Ruiz`);
// Each client's folder holds its details and its session history.
const filesOfClients = clients.length * 2;

const comesTrue = (what, test, ms) => waitUntil(what, test, ms).then(() => true, () => false);

/**
 * Answers the folder dialog with `folder`: typed into its location field (which may complete it
 * with a separator), entered, and where the dialog only opened the folder, its Select button.
 */
async function chooseFolder(folder, taken) {
  const main = mainWindow();
  const dialog = await waitUntil("the folder dialog", () => findWindows("Pendrel").find((id) => id !== main), 30000);
  const open = () => findWindows("Pendrel").includes(dialog);
  const xdotool = (...args) => execFileSync("xdotool", args, { timeout: 30000 });
  for (let attempt = 0; attempt < 3 && open(); attempt++) {
    xdotool("windowfocus", "--sync", dialog);
    // Out of the recent files first, where no folder can be chosen.
    xdotool("key", "--clearmodifiers", "alt+Home");
    xdotool("key", "--clearmodifiers", "ctrl+l", "ctrl+a");
    xdotool("type", "--delay", "10", folder);
    // Without the separator a completion may add: entered, a folder's name is chosen.
    xdotool("key", "--clearmodifiers", "Delete", "ctrl+a");
    const typed = () => selectedText() === folder;
    if (!(await comesTrue("the dialog's field to hold the folder", typed, 5000))) continue;
    xdotool("key", "Return");
    if (await comesTrue("the dialog to take the folder", async () => !open() || (await taken()), 5000)) break;
    // Opened, not chosen: the folder shown now is the one to choose.
    xdotool("key", "--clearmodifiers", "alt+s");
    if (await comesTrue("the dialog to take the folder", async () => !open() || (await taken()), 5000)) break;
  }
  if (!(await comesTrue(`the page to take ${folder}`, taken, 60000))) throw new Error(`the folder dialog did not take ${folder}`);
}

/** At Home, every client exported into the folder `out`, held once all of it is written. */
async function exportClientsHeld(driver, out) {
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(out, { recursive: true });
  await click(driver, '[data-action="select-mode"]');
  await click(driver, '[data-action="select-all"]');
  await click(driver, '[data-action="bulk-export"]');
  await chooseFolder(out, async () => (await ok(driver, "running_exports")).some((running) => running.path === out));
  // Held with every file written: the page counts them all.
  await waitFor(driver, "[data-export-msg]", { text: new RegExp(`${filesOfClients} of ${filesOfClients} files`), ms: 60000 });
  assert.equal(fs.readdirSync(out).length, clients.length);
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

  it("a folder export of many clients stopped by the close leaves the chosen folder as it was; Escape keeps working", async (t) => {
    await closeWindow(driver);
    const opened = await openHeld(clients);
    driver = opened.driver;
    if (opened.stub) return t.skip("needs the real backend");
    const out = path.join(work, "stopped");
    await exportClientsHeld(driver, out);

    const [window] = findWindows();
    closeFromWindowManager(window);
    await waitFor(driver, '[data-exports-closing="asking"]', { ms: 15000 });
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitGone(driver, "[data-exports-closing]");
    closeFromWindowManager(window);
    await click(driver, '[data-exports-closing="asking"] button', { text: /^Stop and close$/, ms: 15000 });
    await waitWindowGone(60000);
    assert.deepEqual(fs.readdirSync(out), [], "nothing of any client is left");
    await closeWindow(driver);
    driver = null;
  });

  it("a folder export of many clients waited for by the close leaves every client's folder whole", async (t) => {
    await closeWindow(driver);
    const opened = await openHeld(clients);
    driver = opened.driver;
    if (opened.stub) return t.skip("needs the real backend");
    const out = path.join(work, "waited");
    await exportClientsHeld(driver, out);

    const [window] = findWindows();
    closeFromWindowManager(window);
    await click(driver, '[data-exports-closing="asking"] button', { text: /^Wait and close$/, ms: 15000 });
    await waitFor(driver, '[data-exports-closing="waiting"]');
    fs.writeFileSync(release, "");
    await waitWindowGone(60000);
    const folders = fs.readdirSync(out).sort();
    assert.equal(folders.length, clients.length);
    for (const folder of folders) assert.equal(fs.readdirSync(path.join(out, folder)).length, 2, folder);
    await closeWindow(driver);
    driver = null;
  });
});
