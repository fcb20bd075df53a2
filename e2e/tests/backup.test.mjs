// A backup in the real window: made from the settings through the save dialog, then restored
// from the unlock screen through the open dialog, and the restored data unlocked. The native
// file choosers are answered with keys typed into them, as a person would.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { call, closeWindow, hasStubBackend, openWindow } from "./helpers.mjs";
import {
  PASSWORD,
  artifactsDir,
  canPrepare,
  click,
  clickLabelled,
  prepareDataFolder,
  screenshotter,
  typeInto,
  unlockThroughScreen,
  waitFor,
  waitScript,
} from "./archives-helpers.mjs";

const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 10000 }).trim();

/** Answers the file chooser that the program shows next: types `file` into it and accepts. */
async function answerFileChooser(file, { save }) {
  let chooser = "";
  const limit = Date.now() + 15000;
  while (!chooser && Date.now() < limit) {
    try {
      // The chooser has no title of its own; it is the program's visible window that is not
      // the main one.
      const main = xdotool("search", "--onlyvisible", "--name", "^Pendrel$").split("\n");
      chooser = xdotool("search", "--onlyvisible", "--class", ".*").split("\n").find((id) => id && !main.includes(id)) ?? "";
    } catch {
      chooser = "";
    }
    if (!chooser) await new Promise((r) => setTimeout(r, 200));
  }
  if (!chooser) {
    let seen = "";
    try {
      seen = xdotool("search", "--class", ".*");
    } catch (error) {
      seen = String(error);
    }
    assert.fail(`no file chooser appeared; windows: ${seen.replaceAll("\n", " ")}`);
  }
  xdotool("windowfocus", "--sync", chooser);
  await new Promise((r) => setTimeout(r, 300));
  if (save) {
    xdotool("key", "--clearmodifiers", "ctrl+a");
  } else {
    xdotool("key", "--clearmodifiers", "ctrl+l");
  }
  await new Promise((r) => setTimeout(r, 200));
  // Typed at once: the location entry completes folder names as soon as it has listed them,
  // and a completion that lands between two keys would change the path.
  xdotool("type", "--delay", "0", file);
  await new Promise((r) => setTimeout(r, 500));
  if (process.env.PENDREL_E2E_DEBUG) {
    execFileSync("import", ["-window", "root", path.join(process.env.PENDREL_E2E_DEBUG, `chooser-${save}.png`)]);
  }
  xdotool("key", "Return");
}

describe("a backup made and restored in the real window", () => {
  const shot = screenshotter(artifactsDir("backup"));
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "pendrel-backup-e2e-"));
  const file = path.join(folder, "copy.pendrel");
  let driver;
  let stub = false;

  before(async () => {
    if (canPrepare()) {
      prepareDataFolder([
        { cmd: "create_archive", args: { input: { kind: "person", display_name: "Marta Ríos" } } },
      ]);
    }
    driver = await openWindow();
    stub = await hasStubBackend(driver);
  });

  after(async () => {
    await closeWindow(driver);
    fs.rmSync(folder, { recursive: true, force: true });
  });

  it("backs up from the settings, restores the file from the unlock screen and unlocks", async (t) => {
    if (stub || !canPrepare()) return t.skip("needs the real backend");
    await unlockThroughScreen(driver);
    await clickLabelled(driver, "Settings", "header");
    await waitFor(driver, '[data-settings-section="backup"]');
    await clickLabelled(driver, "Create backup", '[data-settings-section="backup"]');
    await answerFileChooser(file, { save: true });
    await waitFor(driver, '[data-settings-section="backup"] [role="status"], [data-settings-section="backup"] [role="alert"]', {
      text: /Backup saved: /,
      ms: 30000,
    });
    await shot(driver, "backup-saved");
    assert.ok(fs.statSync(file).size > 0);

    // Something the backup does not hold, which the restore replaces.
    const extra = await call(driver, "create_archive", { input: { kind: "person", display_name: "After the backup" } });
    assert.ok(extra.ok, JSON.stringify(extra.body));

    await clickLabelled(driver, "Lock", "header");
    await waitFor(driver, 'form[data-stage="locked"]', { ms: 20000 });
    await clickLabelled(driver, "Restore a backup", 'form[data-stage="locked"]');
    await waitFor(driver, '[data-dialog="restore"]');
    await clickLabelled(driver, "Choose file", '[data-dialog="restore"]');
    await answerFileChooser(file, { save: false });
    await waitFor(driver, "[data-backup-summary]", { text: /Backup verified/, ms: 30000 });
    await shot(driver, "backup-verified");
    await typeInto(driver, '[data-dialog="restore"] input[name="restore-password"]', PASSWORD);
    await click(driver, '[data-dialog="restore"] button[type="submit"]');
    await waitFor(driver, '[data-stage="unlocked"]', { ms: 30000 });
    await shot(driver, "restored");

    const names = await waitScript(driver, "the restored archives",
      "return [...document.querySelectorAll('[data-archive-card]')].map((e) => e.innerText).join('|') || null");
    assert.match(names, /Marta Ríos/);
    assert.doesNotMatch(names, /After the backup/);
    const status = await call(driver, "app_status");
    const kept = fs.readdirSync(status.body.data_dir).filter((name) => name.startsWith("previous-"));
    assert.equal(kept.length, 1);
  });
});
