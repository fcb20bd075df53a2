// Cloud backups in the real window against the loopback stand-in of the cloud service: a backup
// made from the settings turns the top bar's light green and is listed, in English and in
// Spanish; then, from the unlock screen, the restore dialog's cloud picker (seen in English,
// used in Spanish) fetches it, checks it and the restored data unlocks. Needs a build
// configured with PENDREL_TEST_ENDPOINTS=ON (scripts/test does so); other builds skip it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";

import { call, closeWindow } from "./helpers.mjs";
import {
  PASSWORD,
  artifactsDir,
  click,
  clickLabelled,
  prepareDataFolder,
  screenshotter,
  typeInto,
  waitFor,
  waitScript,
} from "./archives-helpers.mjs";
import { cloudSkipReason, openCloudWindow, startCloudFake, writeDevice } from "./cloud-helpers.mjs";

const work = path.join(process.env.E2E_WORK ?? "/tmp", "cloud-backup");

async function chooseLanguage(driver, code) {
  const button = await waitFor(driver, '[role="group"] button[aria-pressed]', { text: new RegExp(`^${code}$`, "i") });
  await button.click();
}

describe("cloud backups in the real window", () => {
  const shot = screenshotter(artifactsDir("cloud-backup"));
  let skip = cloudSkipReason();
  let fake;
  let driver;

  before(async () => {
    if (skip) return;
    fake = await startCloudFake({ "tok-office": "Office" });
    prepareDataFolder([{ cmd: "create_archive", args: { input: { kind: "person", display_name: "Marta Ríos" } } }]);
    writeDevice(process.env.PENDREL_DATA_DIR, { id: "dev-office", token: "tok-office", name: "Office" });
    ({ driver, skip } = await openCloudWindow(work, fake));
  });
  after(async () => {
    await closeWindow(driver);
    fake?.stop();
  });

  it("backs up from the settings, and the light turns green", async (t) => {
    if (skip) return t.skip(skip);
    await waitFor(driver, 'header [data-backup-light="never"]');
    await clickLabelled(driver, "Settings", "header");
    await waitFor(driver, "[data-cloud-panel]", { text: /No cloud backups yet\./ });
    await clickLabelled(driver, "Back up to the cloud now", "[data-cloud-panel]");
    const light = await waitFor(driver, 'header [data-backup-light="fresh"]', { ms: 30000 });
    assert.equal(await light.getAttribute("aria-label"), "Backed up");
    await waitFor(driver, '[data-backup-badge="fresh"]', { text: /^Backed up$/ });
    await waitFor(driver, "[data-cloud-panel] p", { text: /^Last cloud backup: / });
    const row = await waitFor(driver, "[data-cloud-panel] [data-cloud-backup]", { text: /this computer/ });
    assert.equal(await call(driver, "cloud_backups").then((a) => a.body.backups.length), 1);
    assert.equal((await fake.control("counts")).backups, 1);
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", row);
    await shot(driver, "backed-up");

    await chooseLanguage(driver, "es");
    await waitFor(driver, '[data-backup-badge="fresh"]', { text: /^Copia al día$/ });
    assert.equal(await (await waitFor(driver, 'header [data-backup-light="fresh"]')).getAttribute("aria-label"), "Copia al día");
    await waitFor(driver, "[data-cloud-panel] p", { text: /^Última copia en la nube: / });
    await waitFor(driver, "[data-cloud-panel] [data-cloud-backup]", { text: /esta computadora/ });
    await shot(driver, "backed-up-es");
    await chooseLanguage(driver, "en");
  });

  it("restores the cloud backup from the unlock screen's picker and unlocks it", async (t) => {
    if (skip) return t.skip(skip);
    // Something the backup does not hold, which the restore replaces.
    const extra = await call(driver, "create_archive", { input: { kind: "person", display_name: "After the backup" } });
    assert.ok(extra.ok, JSON.stringify(extra.body));

    await clickLabelled(driver, "Lock", "header");
    await waitFor(driver, 'form[data-stage="locked"]', { ms: 20000 });
    // The cloud's way in, in English; then the whole restore in Spanish.
    await clickLabelled(driver, "Restore a backup", 'form[data-stage="locked"]');
    await clickLabelled(driver, "From the cloud", '[data-dialog="restore"]');
    await waitFor(driver, "[data-cloud-pick]", { text: /Office/ });
    await waitFor(driver, "[data-cloud-pick] button", { text: /^Choose$/ });
    await shot(driver, "picker");
    await clickLabelled(driver, "Cancel", "[data-cloud-picker]");
    await clickLabelled(driver, "Cancel", '[data-dialog="restore"]');
    await chooseLanguage(driver, "es");
    await clickLabelled(driver, "Restaurar copia de seguridad", 'form[data-stage="locked"]');
    await clickLabelled(driver, "Desde la nube", '[data-dialog="restore"]');
    await waitFor(driver, '[data-dialog="restore"] p', { text: /^Elija una copia de la nube\./ });
    await clickLabelled(driver, "Elegir", "[data-cloud-pick]");
    await waitFor(driver, "[data-backup-summary]", { text: /Copia de seguridad íntegra/, ms: 30000 });
    await shot(driver, "cloud-backup-verified-es");
    await typeInto(driver, '[data-dialog="restore"] input[name="restore-password"]', PASSWORD);
    await click(driver, '[data-dialog="restore"] button[type="submit"]');
    await waitFor(driver, '[data-stage="unlocked"]', { ms: 30000 });

    const names = await waitScript(driver, "the restored archives",
      "return [...document.querySelectorAll('[data-archive-card]')].map((e) => e.innerText).join('|') || null");
    assert.match(names, /Marta Ríos/);
    assert.doesNotMatch(names, /After the backup/);
    await waitFor(driver, 'header [data-backup-light="fresh"]');
    await shot(driver, "restored");
  });
});
