// Daily use of the settings in the real window: the cloud panel of a computer not linked to an
// account says so and disables its controls; Enter saves a rate, which shows whole, and leaving
// with a rate unsaved asks first.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";

import { Key } from "selenium-webdriver";

import { call, closeWindow, hasStubBackend, openWindow } from "./helpers.mjs";
import {
  artifactsDir,
  canPrepare,
  click,
  clickLabelled,
  prepareDataFolder,
  screenshotter,
  typeInto,
  unlockThroughScreen,
  waitFor,
  waitGone,
  waitScript,
} from "./archives-helpers.mjs";

/** Switches the interface language with the top bar's switch and waits for the page to follow. */
async function language(driver, code) {
  await driver.executeScript(
    `[...document.querySelectorAll('header [role="group"] button')].find((b) => b.textContent.trim() === arguments[0]).click()`,
    code,
  );
  await waitScript(driver, `the page in ${code}`, "return document.documentElement.lang === arguments[0]", [code]);
}

/** Resizes the window and waits until the page has the new inner size. */
async function windowSize(driver, width, height) {
  await driver.manage().window().setRect({ width, height });
  await waitScript(driver, `a ${width}x${height} window`,
    "return Math.abs(window.innerWidth - arguments[0]) <= 16 && Math.abs(window.innerHeight - arguments[1]) <= 60",
    [width, height], 15000);
}

const box = (driver, css) =>
  driver.executeScript(`
    const e = document.querySelector(arguments[0]);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };`, css);

describe("daily use of the settings in the real window", () => {
  const shot = screenshotter(artifactsDir("daily-settings"));
  let driver;
  let stub = false;
  let archiveId;

  before(async () => {
    const prepared = canPrepare();
    if (prepared) {
      const [created] = prepareDataFolder([
        { cmd: "create_archive", args: { input: { kind: "person", display_name: "Marta Ibáñez", reference: "", person: null, entity: null } } },
      ]);
      archiveId = created.archive.id;
    }
    driver = await openWindow();
    stub = await hasStubBackend(driver);
    if (stub) return;
    assert.ok(prepared, "pendrel-headless must sit beside the program");
    await unlockThroughScreen(driver);
  });
  after(() => closeWindow(driver));

  it("the cloud panel of a computer not linked to an account says so and disables its controls", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await clickLabelled(driver, "Settings", "header");
    for (const code of ["en", "es"]) {
      await language(driver, code);
      const note = await waitFor(driver, "[data-cloud-panel] [data-cloud-not-linked]");
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", note);
      assert.equal(await (await waitFor(driver, '[data-action="cloud-back-up"]')).isEnabled(), false);
      const boxes = await driver.executeScript(
        "return [...document.querySelectorAll('[data-cloud-panel] input[type=checkbox]')].map((b) => b.disabled)");
      assert.ok(boxes.length === 2 && boxes.every(Boolean), JSON.stringify(boxes));
      await shot(driver, `cloud-not-linked-${code}`);
    }
    await language(driver, "en");
  });

  it("settings: Enter saves a rate, leaving with one unsaved asks first, and the rate shows whole", async (t) => {
    if (stub) return t.skip("needs the real backend");
    const rate = '[data-settings-section="rates"] [data-rate-row]:first-child input[data-field="rate"]';
    const field = await waitFor(driver, rate);
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", field);
    await typeInto(driver, rate, "12500");
    for (const code of ["en", "es"]) {
      await language(driver, code);
      await clickLabelled(driver, code === "en" ? "Reports" : "Informes", "header");
      await waitFor(driver, "[data-discard-prompt]");
      await shot(driver, `settings-leave-asks-${code}`);
      await click(driver, '[data-action="keep-editing"]');
      await waitGone(driver, "[data-discard-prompt]");
      assert.ok(await waitFor(driver, '[data-view="settings"]'));
    }
    await language(driver, "en");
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
