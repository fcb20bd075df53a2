// A backup in the real window: made from the settings through the save dialog, then restored
// from the unlock screen through the open dialog, and the restored data unlocked. The native
// file choosers are answered with keys typed into them, as a person would.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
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
import { chooseInOpenDialog, chooseInSaveDialog } from "./attachments-helpers.mjs";

/** True while something matching `css` is on the page, with a text matching `text` if given. */
function shown(driver, css, text = /./) {
  return driver.executeScript(
    "return [...document.querySelectorAll(arguments[0])].some((e) => new RegExp(arguments[1]).test(e.innerText));",
    css, text.source);
}

// The location entry completes folder names as soon as it has listed them, and a completion
// that lands between two keys would change the path: the path is typed at once.
const atOnce = { typeDelay: 0 };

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
    const backupSection = '[data-settings-section="backup"]';
    await chooseInSaveDialog(file, async () =>
      (await shown(driver, `${backupSection} [role="status"]`, /Backup saved: /)) ||
      (await shown(driver, `${backupSection} [role="alert"]`)), atOnce);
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
    await chooseInOpenDialog(file, () => shown(driver, '[data-backup-summary], [data-dialog="restore"] [role="alert"]'), atOnce);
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
