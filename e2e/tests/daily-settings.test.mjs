// Daily use of the settings in the real window: the cloud panel of a computer not linked to an
// account says so and disables its controls; every field shows where focus is; Enter saves a
// rate, which shows whole, and leaving with a rate unsaved asks first.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";

import { Key } from "selenium-webdriver";

import { call, closeWindow } from "./helpers.mjs";
import {
  artifactsDir,
  click,
  clickLabelled,
  openWithOneClient,
  screenshotter,
  switchLanguage,
  typeInto,
  waitFor,
  waitGone,
} from "./archives-helpers.mjs";
import { unmarkedFields } from "./accessibility-helpers.mjs";

describe("daily use of the settings in the real window", () => {
  const shot = screenshotter(artifactsDir("daily-settings"));
  let driver;
  let stub = false;
  let archiveId;

  before(async () => {
    ({ driver, stub, archiveId } = await openWithOneClient("Marta Ibáñez"));
  });
  after(() => closeWindow(driver));

  it("the cloud panel of a computer not linked to an account says so and disables its controls", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await clickLabelled(driver, "Settings", "header");
    for (const code of ["en", "es"]) {
      await switchLanguage(driver, code);
      const note = await waitFor(driver, "[data-cloud-panel] [data-cloud-not-linked]");
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", note);
      assert.equal(await (await waitFor(driver, '[data-action="cloud-back-up"]')).isEnabled(), false);
      const boxes = await driver.executeScript(
        "return [...document.querySelectorAll('[data-cloud-panel] input[type=checkbox]')].map((b) => b.disabled)");
      assert.ok(boxes.length === 2 && boxes.every(Boolean), JSON.stringify(boxes));
      await shot(driver, `cloud-not-linked-${code}`);
    }
    await switchLanguage(driver, "en");
  });

  it("settings: every field shows where focus is, the rates' fields too", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await waitFor(driver, '[data-settings-section="rates"] [data-rate-row] input[data-field="rate"]');
    const unmarked = await unmarkedFields(driver, '[data-view="settings"]');
    assert.ok(unmarked.count > 20, JSON.stringify(unmarked));
    assert.deepEqual(unmarked.unmarked, []);
  });

  it("settings: Enter saves a rate, leaving with one unsaved asks first, and the rate shows whole", async (t) => {
    if (stub) return t.skip("needs the real backend");
    const rate = '[data-settings-section="rates"] [data-rate-row]:first-child input[data-field="rate"]';
    const field = await waitFor(driver, rate);
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", field);
    await typeInto(driver, rate, "12500");
    for (const code of ["en", "es"]) {
      await switchLanguage(driver, code);
      await clickLabelled(driver, code === "en" ? "Reports" : "Informes", "header");
      await waitFor(driver, "[data-discard-prompt]");
      await shot(driver, `settings-leave-asks-${code}`);
      await click(driver, '[data-action="keep-editing"]');
      await waitGone(driver, "[data-discard-prompt]");
      assert.ok(await waitFor(driver, '[data-view="settings"]'));
    }
    await switchLanguage(driver, "en");
    await (await waitFor(driver, rate)).sendKeys(Key.ENTER);
    await waitFor(driver, '[data-settings-section="rates"] [data-row-message="saved"]');
    const value = await driver.executeScript("return document.querySelector(arguments[0]).value", rate);
    assert.equal(value, "12500.00");
    const fits = await driver.executeScript(`
      const input = document.querySelector(arguments[0]);
      return input.scrollWidth <= input.clientWidth;`, rate);
    assert.ok(fits, "the rate field scrolls its amount");
    await shot(driver, "settings-rate-saved");
    await clickLabelled(driver, "Reports", "header");
    await waitFor(driver, '[data-view="reports"]');
    assert.equal(await driver.executeScript("return document.querySelector('[data-discard-prompt]')"), null);
    // The first type is back at 0 for the close dialog's own check below.
    const types = (await call(driver, "list_revision_types", { includeInactive: true })).body;
    for (const type of types) {
      const answer = await call(driver, "save_revision_type", { input: { ...type, rate_cents: 0 } });
      assert.ok(answer.ok, JSON.stringify(answer.body));
    }
  });
});
