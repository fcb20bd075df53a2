// The data folder on a full disk, in the real window: a save the disk refuses says that the disk
// is full and what to do, in the screen where it was made; and the window closes with a client
// open: the close-session dialog, whose billing the disk refuses too, brings its way out into view
// and offers to close without billing, and the next start says the session was left unbilled at
// that close and bills it up to then. "Close archive" the disk refuses says that the session stays
// open and timed, with "Keep working" in view. A cloud backup the full disk stops says that the
// disk holding the data folder is full.
//
// A start on the full disk says so in the page alone, in the lawyer's language, with no window of
// the system's over it, and its "Try again" opens the data once space is freed.
//
// The disk is a small tmpfs mounted over the run's data folder (mounting needs root, which this
// machine's sessions and CI have; elsewhere the test skips and says why), filled with a file.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { enterOn } from "./accessibility-helpers.mjs";
import { closeFromWindowManager, closeWindow, findWindows, hasStubBackend, openWindow } from "./helpers.mjs";
import {
  canPrepare,
  click,
  clickLabelled,
  createClient,
  prepareDataFolder,
  textOf,
  typeInto,
  unlockThroughScreen,
  waitFor,
  waitGone,
  waitScript,
  waitWindowGone,
} from "./archives-helpers.mjs";
import { cloudEnv, cloudSkipReason, launcherWith, startCloudFake, writeDevice } from "./cloud-helpers.mjs";

const dataDir = process.env.PENDREL_DATA_DIR;
const filler = () => path.join(dataDir, ".filler");
const diskFull = /^The disk is full, so this could not be saved\. Free space on the disk that holds Pendrel's data folder/;

/**
 * What has focus (its action), whether it is marked as focus a key moved (:focus-visible), and
 * whether that mark is drawn (a button's outline).
 */
const focusRing = (driver) =>
  driver.executeScript(`
    const focused = document.activeElement;
    const style = getComputedStyle(focused);
    return {
      action: focused.dataset.action ?? focused.tagName.toLowerCase(),
      visible: focused.matches(":focus-visible"),
      drawn: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0,
    };`);

/** Writes one file until the disk refuses for want of space, not a byte left. */
function fillDisk() {
  const fd = fs.openSync(filler(), "a");
  const block = Buffer.alloc(64 * 1024, 0x66);
  try {
    for (const size of [block.length, 1]) {
      for (;;) {
        try {
          fs.writeSync(fd, block, 0, size);
        } catch (error) {
          if (error.code === "ENOSPC") break;
          throw error;
        }
      }
    }
  } finally {
    fs.closeSync(fd);
  }
}

describe("a data folder on a full disk", () => {
  let driver = null;
  let mounted = false;
  let why = "";

  before(() => {
    if (!dataDir || !canPrepare()) {
      why = "needs the run's data folder and pendrel-headless beside the program";
      return;
    }
    fs.mkdirSync(dataDir, { recursive: true });
    try {
      execFileSync("mount", ["-t", "tmpfs", "-o", "size=48m,mode=0700", "pendrel-e2e-disk", dataDir], {
        timeout: 30000,
        stdio: "pipe",
      });
      mounted = true;
    } catch (error) {
      why = `no tmpfs can be mounted here (${String(error.stderr || error.message).trim()})`;
    }
  });
  after(async () => {
    await closeWindow(driver);
    // Lazily: a program still inside must not hide how the test ended.
    if (mounted) execFileSync("umount", ["-l", dataDir], { timeout: 30000 });
  });

  it("says the disk is full where a save fails, and the window closes over a client without billing", async (t) => {
    if (!mounted) return t.skip(why);
    const [client] = prepareDataFolder([createClient("Ana Ruiz Colón")]);
    driver = await openWindow();
    if (await hasStubBackend(driver)) return t.skip("needs the real backend");
    await unlockThroughScreen(driver);
    await click(driver, `[data-archive-card="${client.archive.id}"]`);
    const running = await waitFor(driver, "[data-session-running]");
    const session = await running.getAttribute("data-session-running");

    fillDisk();
    // A note the disk cannot take: the tab says why and what to do.
    await click(driver, "#archive-tab-panel-tab-notes");
    await typeInto(driver, 'textarea[name="note-composer"]', "Llamó el cliente.");
    await click(driver, '[data-action="add-note"]');
    await waitFor(driver, '[data-notes-tab] [role="alert"]', { text: diskFull });
    await typeInto(driver, 'textarea[name="note-composer"]', "");

    // The window's close goes to the session's bill, which the disk refuses too: the dialog says
    // why and offers to close without billing, which ends the window.
    closeFromWindowManager(findWindows()[0]);
    await waitFor(driver, '[data-close-dialog="open"] [data-option-amount]');
    assert.equal(await driver.executeScript("return document.querySelector('[data-close-unbilled]')"), null,
      "nothing is offered before billing failed");
    await click(driver, '[data-close-option="consultation"] [data-action="close-type"]');
    await waitFor(driver, '[data-close-error] [role="alert"]', { text: diskFull });
    assert.match(await textOf(driver, "[data-close-unbilled]"), /the session stays open.*up to the moment you close/);
    // The way out lies below the types of work: it is brought into the dialog's view, with focus.
    const wayOut = await driver.executeScript(`
      const button = document.querySelector('[data-action="close-unbilled"]');
      const box = button.getBoundingClientRect();
      let inView = box.top >= 0 && box.bottom <= window.innerHeight;
      for (let up = button.parentElement; up; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (!/(auto|scroll)/.test(style.overflowY)) continue;
        const view = up.getBoundingClientRect();
        inView = inView && box.top >= view.top && box.bottom <= view.bottom;
      }
      return { inView, focused: document.activeElement === button, top: box.top, bottom: box.bottom, height: window.innerHeight };`);
    assert.ok(wayOut.inView, `the way out is in view: ${JSON.stringify(wayOut)}`);
    assert.ok(wayOut.focused, "the way out has focus");
    // The record the opening prepared takes the close's time: the window closes at once.
    await click(driver, '[data-action="close-unbilled"]');
    await waitWindowGone();
    await closeWindow(driver);
    driver = null;

    // Space freed, the next start asks to bill the session left unbilled, and bills it.
    fs.rmSync(filler());
    driver = await openWindow();
    await unlockThroughScreen(driver);
    const orphaned = await waitFor(driver, '[data-close-dialog="orphaned"] [data-option-amount]');
    assert.ok(orphaned);
    // Said as it happened: left unbilled at the close, billed up to that close.
    assert.match(await textOf(driver, '[data-orphan-notice="left-unbilled"]'),
      /the session of “Ana Ruiz Colón” was left unbilled, as it could not be billed then\. It will be billed up to that close\./);
    assert.equal(
      await driver.executeScript("return document.querySelector('[data-close-dialog]').getAttribute('data-session-id')"),
      session);
    await click(driver, '[data-close-dialog="orphaned"] [data-close-option="consultation"] [data-action="close-type"]');
    await waitGone(driver, "[data-close-dialog]");
  });

  it("Close archive on a full disk says the session stays open and timed, with Keep working in view", async (t) => {
    if (!mounted) return t.skip(why);
    await closeWindow(driver);
    driver = null;
    fs.rmSync(filler(), { force: true });
    const [client] = prepareDataFolder([createClient("Beatriz Soto")]);
    driver = await openWindow();
    if (await hasStubBackend(driver)) return t.skip("needs the real backend");
    await unlockThroughScreen(driver);
    await click(driver, `[data-archive-card="${client.archive.id}"]`);
    const session = await (await waitFor(driver, "[data-session-running]")).getAttribute("data-session-running");

    fillDisk();
    await click(driver, '[data-action="close-archive"]');
    const duration = async () =>
      Number(await (await waitFor(driver, "[data-close-dialog] [data-close-duration]")).getAttribute("data-close-duration"));
    const before = await duration();
    await click(driver, '[data-close-option="consultation"] [data-action="close-type"]');
    await waitFor(driver, '[data-close-error="disk-full"] [role="alert"]', {
      text: /^The disk is full, so the session could not be closed and billed\. It stays open and its time keeps counting\. .*; or keep working\.$/,
    });
    // "Keep working" lies below the types of work: it is brought into the dialog's view.
    const seen = await driver.executeScript(`
      const button = document.querySelector('[data-action="keep-working"]');
      const box = button.getBoundingClientRect();
      let inView = box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
      for (let up = button.parentElement; up; up = up.parentElement) {
        if (!/(auto|scroll)/.test(getComputedStyle(up).overflowY)) continue;
        const view = up.getBoundingClientRect();
        inView = inView && box.top >= view.top && box.bottom <= view.bottom;
      }
      return { inView, top: box.top, bottom: box.bottom, height: window.innerHeight };`);
    assert.ok(seen.inView, `Keep working is in view: ${JSON.stringify(seen)}`);
    // Pressed by keys: focus goes back to "Close archive" with its ring.
    await enterOn(driver, '[data-action="keep-working"]');
    await waitGone(driver, "[data-close-dialog]");
    assert.deepEqual(await focusRing(driver), { action: "close-archive", visible: true, drawn: true });
    assert.equal(await (await waitFor(driver, "[data-session-running]")).getAttribute("data-session-running"), session);

    // Space freed, the same session is billed, with the time worked since.
    fs.rmSync(filler());
    await click(driver, '[data-action="close-archive"]');
    assert.ok((await duration()) >= before);
    await click(driver, '[data-close-option="consultation"] [data-action="close-type"]');
    await waitGone(driver, "[data-close-dialog]");
    await waitGone(driver, "[data-session-running]");
  });

  it("a start on a full disk says so in the page alone, in her language, and Try again opens the data once there is space", async (t) => {
    if (!mounted) return t.skip(why);
    await closeWindow(driver);
    driver = null;
    fs.rmSync(filler(), { force: true });
    prepareDataFolder([createClient("Carmen Vidal"), { cmd: "set_locale", args: { locale: "es" } }]);
    fillDisk();
    driver = await openWindow();
    if (await hasStubBackend(driver)) return t.skip("needs the real backend");
    await waitFor(driver, '[data-stage="load-error"] [role="alert"]', {
      text: /^El disco que guarda la carpeta de datos de Pendrel está lleno, así que Pendrel no pudo iniciarse\. .* y pulse «Reintentar»\.$/,
    });
    assert.doesNotMatch(await driver.executeScript("return document.body.innerText"), /pendrel\.lock|No space left|Failed/);
    // The page alone: no window of the system's own over it.
    assert.equal(findWindows().length, 1, "one window, the program's");

    fs.rmSync(filler());
    await clickLabelled(driver, "Reintentar", '[data-stage="load-error"]');
    await unlockThroughScreen(driver);
    await waitFor(driver, "[data-archive-card]", { text: /Carmen Vidal/ });
  });

  it("Back up to the cloud now on a full disk says that the disk holding the data folder is full", async (t) => {
    if (!mounted) return t.skip(why);
    const cloud = cloudSkipReason();
    if (cloud) return t.skip(cloud);
    await closeWindow(driver);
    driver = null;
    fs.rmSync(filler(), { force: true });
    prepareDataFolder([createClient("Carmen Vidal")]);
    writeDevice(dataDir, { id: "dev-office", token: "tok-office", name: "Office" });
    const fake = await startCloudFake({ "tok-office": "Office" });
    try {
      driver = await openWindow(launcherWith(path.join(process.env.E2E_WORK ?? "/tmp", "disk-full-cloud"), cloudEnv(fake)));
      if (await hasStubBackend(driver)) return t.skip("needs the real backend");
      await unlockThroughScreen(driver);
      await clickLabelled(driver, "Settings", "header");
      await waitFor(driver, "[data-cloud-panel]", { text: /No cloud backups yet\./ });

      fillDisk();
      // Pressed by keys: the button is off while the backup runs, and focus, handed on meanwhile,
      // comes back to it with its ring.
      await enterOn(driver, '[data-action="cloud-back-up"]');
      const failed = await waitFor(driver, '[data-cloud-panel] [role="alert"]', { text: /^The last cloud backup didn't work: / });
      assert.equal(await failed.getText(), "The last cloud backup didn't work: The disk that holds Pendrel's data folder is full. " +
        "Free space on it: empty the trash, delete or move files you no longer need.");
      assert.equal((await fake.control("counts")).backups, 0);
      await waitScript(driver, "focus back on the button", `return document.activeElement?.dataset.action === "cloud-back-up"`);
      assert.deepEqual(await focusRing(driver), { action: "cloud-back-up", visible: true, drawn: true });
    } finally {
      fake.stop();
    }
  });
});
