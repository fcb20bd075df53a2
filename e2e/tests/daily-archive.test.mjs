// Daily use of an open archive in the real window: an open document gets the window at two
// window sizes (a one-line header, a toolbar that stays in view), and the close-session dialog
// reaches the rates, whose new amounts its cards then show.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";

import { Key } from "selenium-webdriver";

import { closeWindow } from "./helpers.mjs";
import {
  artifactsDir,
  box,
  click,
  clickLabelled,
  openWithOneClient,
  screenshotter,
  switchLanguage,
  typeInto,
  waitFor,
  waitGone,
  waitScript,
  windowSize,
} from "./archives-helpers.mjs";

describe("daily use of an archive in the real window", () => {
  const shot = screenshotter(artifactsDir("daily-archive"));
  let driver;
  let stub = false;
  let archiveId;

  before(async () => {
    ({ driver, stub, archiveId } = await openWithOneClient("Marta Ibáñez"));
  });
  after(() => closeWindow(driver));

  it("an open document gets the window: a one-line header and a toolbar that stays in view", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, "header button");
    await click(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    await clickLabelled(driver, "Documents", '[data-view="archive"]', "tab");
    await click(driver, '[data-action="new-document"]');
    await click(driver, '[data-template-card="builtin-services-en"]');
    await waitFor(driver, '[data-view="document-editor"] .doc-paper');
    await waitFor(driver, '[data-archive-header="compact"]');
    for (const [width, height] of [[1024, 700], [1400, 900]]) {
      await windowSize(driver, width, height);
      await driver.executeScript("window.scrollTo(0, 0)");
      const header = await box(driver, '[data-archive-header="compact"]');
      const toolbar = await box(driver, "[data-editor-toolbar]");
      const paper = await box(driver, ".doc-paper");
      await shot(driver, `document-${width}x${height}`);
      console.log(`# ${width}x${height}: header ${header.height} px high, toolbar at ${toolbar.top}, paper at ${paper.top}`);
      assert.ok(header.height < 60, `the header takes one line: ${JSON.stringify(header)}`);
      // The paper starts near the top of the window, not at its bottom (it started below the
      // window's middle with the full header).
      assert.ok(paper.top < height * 0.55, `the paper starts at ${paper.top} of ${height}`);
      await driver.executeScript("window.scrollTo(0, document.documentElement.scrollHeight)");
      const topBar = await box(driver, "header");
      await waitScript(driver, "the toolbar under the top bar",
        "const r = document.querySelector('[data-editor-toolbar]').getBoundingClientRect(); return Math.abs(r.top - arguments[0]) <= 2",
        [topBar.bottom]);
      assert.ok(toolbar.height > 0);
      await shot(driver, `document-${width}x${height}-scrolled`);
    }
    await driver.executeScript("window.scrollTo(0, 0)");
    await click(driver, '[data-action="document-back"]');
    await waitFor(driver, '[data-archive-header="full"]');
  });

  it("the close-session dialog's note opens the rates over it, and the cards show the new amounts", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, '[data-action="close-archive"]');
    for (const code of ["es", "en"]) {
      await switchLanguage(driver, code);
      await waitFor(driver, '[data-close-dialog="open"] [data-no-rates] [data-action="set-rates"]');
      await shot(driver, `close-no-rates-${code}`);
    }
    await click(driver, '[data-action="set-rates"]');
    const rate = '[data-rates-dialog] [data-rate-row]:first-child input[data-field="rate"]';
    await typeInto(driver, rate, "150");
    await shot(driver, "rates-over-close-dialog");
    // Closing with the rate unsaved asks; kept, Enter saves it.
    await click(driver, '[data-action="close-rates"]');
    await waitFor(driver, "[data-discard-prompt]");
    await click(driver, '[data-action="keep-editing"]');
    await (await waitFor(driver, rate)).sendKeys(Key.ENTER);
    await waitFor(driver, '[data-rates-dialog] [data-row-message="saved"]');
    await click(driver, '[data-action="close-rates"]');
    await waitGone(driver, "[data-rates-dialog]");
    await waitScript(driver, "an amount above 0 on a card",
      "return [...document.querySelectorAll('[data-option-amount]')].some((a) => /[1-9]/.test(a.textContent))");
    assert.equal(await driver.executeScript("return document.querySelector('[data-no-rates]')"), null);
    await shot(driver, "close-after-rates");
    await click(driver, '[data-action="keep-working"]');
    await waitGone(driver, "[data-close-dialog]");
  });
});
