// A client deleted on the lawyer's other computer while it was worked in here, in the real window
// against the loopback stand-in of the cloud service: the office opens the client, adds a note
// and closes the work session with its billed time while the laptop (pendrel-headless on a copy
// of the same data) deletes the client and syncs; the sync after the close takes the deletion,
// and its warning on Home names the client and the work done here that it held, and stays through
// later merges and a restart until the lawyer dismisses it. Needs a build
// configured with PENDREL_TEST_ENDPOINTS=ON (scripts/test does so); other builds skip it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";

import { By, Key } from "selenium-webdriver";

import { call, closeWindow } from "./helpers.mjs";
import {
  PASSWORD,
  artifactsDir,
  click,
  createClient,
  ok,
  prepareDataFolder,
  screenshotter,
  typeInto,
  waitFor,
  waitGone,
} from "./archives-helpers.mjs";
import { cloudSkipReason, copyToLaptop, openCloudWindow, otherComputer, startCloudFake } from "./cloud-helpers.mjs";

const work = path.join(process.env.E2E_WORK ?? "/tmp", "cloud-sync-deleted-client");
const laptop = path.join(work, "laptop");

describe("a client deleted on the other computer while worked in here", () => {
  const shot = screenshotter(artifactsDir("cloud-sync-deleted-client"));
  let skip = cloudSkipReason();
  let fake;
  let driver;
  let clientId;

  before(async () => {
    if (skip) return;
    fake = await startCloudFake({ "tok-office": "Office", "tok-laptop": "Laptop" });
    clientId = prepareDataFolder([createClient("Inés Calvo")])[0].archive.id;
    // Both computers sync.
    copyToLaptop(laptop, { officeSyncs: true });
    ({ driver, skip } = await openCloudWindow(work, fake));
  });
  after(async () => {
    await closeWindow(driver);
    fake?.stop();
  });

  it("names the client and this computer's note and billed session in the merge's note", async (t) => {
    if (skip) return t.skip(skip);
    await click(driver, `[data-archive-card="${clientId}"]`, { ms: 30000 });
    const running = await waitFor(driver, "[data-session-running]");
    const sessionId = await running.getAttribute("data-session-running");
    await typeInto(driver, 'textarea[name="note-composer"]', "Llamó: firma el lunes.");
    await click(driver, '[data-action="add-note"]');
    await waitFor(driver, "[data-note-body]", { text: /^Llamó: firma el lunes\.$/ });

    // Meanwhile the laptop deletes the client and sends that.
    const [deleted, pass] = otherComputer(laptop, fake, [
      ["delete_archives", { ids: [clientId], password: PASSWORD }],
      ["cloud_sync_now"],
    ]);
    assert.equal(deleted, 1);
    assert.equal(pass.outcome, "done", JSON.stringify(pass));

    // Closing the work session syncs: the laptop's deletion comes in.
    await click(driver, '[data-action="close-archive"]');
    await click(driver, '[data-close-option="consultation"] [data-action="close-type"]');
    await waitGone(driver, "[data-close-dialog]");
    const session = (await ok(driver, "list_sessions", { archiveId: clientId })).find((s) => s.id === sessionId);
    const told = new RegExp(
      `^The archive “Inés Calvo” was deleted on Laptop; it held work done here: ` +
        `1 session \\(${session.billed_minutes} min billed\\) and 1 note\\.$`,
    );
    const note = await waitFor(driver, "[data-lost-work-note] [role=alert]", { text: told, ms: 60000 });
    await waitFor(driver, '[data-sync-note="success"]', { text: /^Combined \d+ changes? made on Laptop\.$/ });
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", note);
    await shot(driver, "deleted-client-named");
    await waitGone(driver, `[data-archive-card="${clientId}"]`);
  });

  it("keeps the warning of that work through a later merge, beside its note, until the lawyer dismisses it", async (t) => {
    if (skip) return t.skip(skip);
    otherComputer(laptop, fake, [["create_archive", { input: { kind: "person", display_name: "Rita Soler" } }], ["cloud_sync_now"]]);
    const pass = await call(driver, "cloud_sync_now");
    assert.equal(pass.body.outcome, "done", JSON.stringify(pass.body));
    await waitFor(driver, "[data-archive-card]", { text: /Rita Soler/ });
    await waitFor(driver, '[data-sync-note="success"]', { text: /^Combined \d+ changes? made on Laptop\.$/ });
    const warnings = await driver.findElements(By.css("[data-lost-work-note]"));
    assert.equal(warnings.length, 1);
    assert.match((await warnings[0].getText()).trim(), /^The archive “Inés Calvo” was deleted on Laptop; it held work done here: 1 session/);
    await shot(driver, "deleted-client-kept");

    // A restart (a new window on the same data folder) tells it again.
    await closeWindow(driver);
    ({ driver, skip } = await openCloudWindow(work, fake));
    assert.equal(skip, "");
    await waitFor(driver, "[data-lost-work-note] [role=alert]", {
      text: /^The archive “Inés Calvo” was deleted on Laptop; it held work done here: 1 session/,
    });

    // Its close button is named for the keyboard and the screen reader, and takes it away.
    const dismiss = await waitFor(driver, '[data-action="dismiss-lost-work"]');
    assert.equal(await dismiss.getAttribute("aria-label"), "Dismiss the notice about “Inés Calvo”");
    await driver.executeScript("arguments[0].focus()", dismiss);
    await dismiss.sendKeys(Key.ENTER);
    await waitGone(driver, "[data-lost-work-note]");

    // Dismissed, it is gone for good: the next start does not tell it again.
    await closeWindow(driver);
    ({ driver, skip } = await openCloudWindow(work, fake));
    await waitFor(driver, "[data-archive-card]", { text: /Rita Soler/ });
    assert.deepEqual((await call(driver, "sync_lost_work")).body, []);
    assert.equal((await driver.findElements(By.css("[data-lost-work-note]"))).length, 0);
  });
});
