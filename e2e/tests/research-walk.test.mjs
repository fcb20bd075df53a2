// Case-law research inside a client by keyboard only, in a 1024x700 window, against the loopback
// stand-in of the service: a search whose results (and later a refusal for too many requests)
// come into view and are announced, an opinion whose text starts in the upper part of the
// window, its save-to-case menu and dialog, a quote chosen and saved by keyboard, and a saved
// item opened and left. After each step focus is on a control or a heading, never on the page;
// axe-core finds no violation of any impact in each of these states, in Spanish and in English.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";

import { Key } from "selenium-webdriver";

import { closeWindow } from "./helpers.mjs";
import {
  artifactsDir,
  click,
  clickLabelled,
  screenshotter,
  switchLanguage,
  typeInto,
  waitFor,
  waitGone,
  waitScript,
  windowSize,
} from "./archives-helpers.mjs";
import { auditor, enterOn, focusIn, openMenuOn, watchFocusDrops } from "./accessibility-helpers.mjs";
import { openResearchWindow } from "./research-helpers.mjs";

const WIDTH = 1024;
const HEIGHT = 700;

/**
 * Watches the page's live regions from now on: `heard()` then answers the texts that appeared
 * in a region that was already on the page (or is an alert), as a screen reader would say them.
 */
async function listenForAnnouncements(driver) {
  await driver.executeScript(`
    window.__heard = [];
    const live = (node) => node instanceof Element &&
      node.closest('[aria-live]:not([aria-live="off"]), [role="status"], [role="alert"], [role="log"]');
    const watched = new Set([...document.querySelectorAll('[aria-live], [role="status"], [role="alert"], [role="log"]')]);
    window.__listener?.disconnect();
    window.__listener = new MutationObserver((records) => {
      for (const record of records) {
        const target = record.target instanceof Element ? record.target : record.target.parentElement;
        const region = live(target);
        for (const node of record.addedNodes) {
          // An alert is said when it appears; any other region only when it changes.
          const alert = node instanceof Element && (node.matches('[role="alert"]') ? node : node.querySelector('[role="alert"]'));
          if (alert) window.__heard.push(alert.textContent.trim());
        }
        if (region && watched.has(region) && region.textContent.trim() !== "") window.__heard.push(region.textContent.trim());
      }
      for (const region of document.querySelectorAll('[aria-live], [role="status"], [role="alert"], [role="log"]')) watched.add(region);
    });
    window.__listener.observe(document.body, { childList: true, subtree: true, characterData: true });`);
  return { heard: () => driver.executeScript("return window.__heard") };
}

/** The top and bottom of the first element matching `css`, and the window's inner height. */
const placeOf = (driver, css) =>
  driver.executeScript(`
    const r = document.querySelector(arguments[0]).getBoundingClientRect();
    const bar = document.querySelector("header")?.getBoundingClientRect().bottom ?? 0;
    return { top: Math.round(r.top), bottom: Math.round(r.bottom), bar: Math.round(bar), height: window.innerHeight };`, css);

describe("research by keyboard in a small window", () => {
  const shot = screenshotter(artifactsDir("research-walk"));
  const { audit, check } = auditor();
  let driver;
  let fake;
  let skip = "";
  let archiveId;

  before(async () => {
    ({ skip, driver, fake, archiveId } = await openResearchWindow());
    if (skip) return;
    await windowSize(driver, WIDTH, HEIGHT);
    await switchLanguage(driver, "en");
    await clickLabelled(driver, "Settings", "header");
    const form = '[data-settings-section="research"] [data-token-form="full"]';
    await typeInto(driver, `${form} input[name="research-token"]`, fake.addresses.token);
    await click(driver, `${form} [data-action="save-token"]`);
    await waitFor(driver, `${form} [data-token-status="success"]`);
  });
  after(async () => {
    await closeWindow(driver);
    await fake?.stop();
  });

  it("searches, reads and quotes an opinion, and opens the saved item, never leaving focus on the page", async (t) => {
    if (skip) return t.skip(skip);
    await click(driver, "header > button");
    await watchFocusDrops(driver);
    await enterOn(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    await focusIn(driver, "client opened", '[data-view="archive"]');
    await enterOn(driver, "#archive-tab-panel-tab-research");
    await enterOn(driver, '[data-subtab="search"]');
    await focusIn(driver, "search shown", "[data-research-tab]");

    // The results come into view below the form, and a region already on the page says so.
    const ears = await listenForAnnouncements(driver);
    await driver.executeScript("document.querySelector('[data-research-search] [data-field=\"query\"]').focus()");
    await driver.actions().sendKeys("eviction", Key.ENTER).perform();
    await waitFor(driver, "[data-count-line]", { text: /results?$/ });
    await waitScript(driver, "the results in the upper part of the window", `
      const r = document.querySelector("[data-results]").getBoundingClientRect();
      const bar = document.querySelector("header").getBoundingClientRect().bottom;
      return r.top >= bar - 1 && r.top < window.innerHeight * 0.6;`);
    const results = await placeOf(driver, "[data-results]");
    console.log(`# results at ${results.top} of ${results.height} (${Math.round((100 * results.top) / results.height)}%)`);
    assert.ok((await ears.heard()).some((text) => /\d+ results?/.test(text)), `announced: ${JSON.stringify(await ears.heard())}`);
    await focusIn(driver, "searched", "[data-research-search]");
    await audit(driver, "research results (en)");
    await shot(driver, "results");

    // An opinion has the window: its text starts in the upper part, under a one-line header.
    const opened = await driver.executeScript("return document.querySelector('[data-opinion-hit]').dataset.opinionHit");
    await enterOn(driver, "[data-opinion-hit]");
    await waitFor(driver, "[data-opinion-text]", { text: /\w/ });
    await waitFor(driver, '[data-archive-header="compact"]');
    await focusIn(driver, "opinion opened", "[data-opinion-view]");
    const text = await placeOf(driver, "[data-opinion-text]");
    console.log(`# opinion text at ${text.top} of ${text.height} (${Math.round((100 * text.top) / text.height)}%), scrolled ${await driver.executeScript("return window.scrollY")}`);
    await shot(driver, "opinion");
    // The bound the document editor's paper keeps in a window of this size.
    assert.ok(text.top < text.height * 0.55, `the opinion's text starts at ${text.top} of ${text.height}`);
    for (const lang of ["es", "en"]) {
      await switchLanguage(driver, lang);
      await audit(driver, `opinion (${lang})`);
      // The Spanish labels are longer: the actions must not wrap the text down again.
      const { top, height } = await placeOf(driver, "[data-opinion-text]");
      assert.ok(top < height * 0.55, `${lang}: the opinion's text starts at ${top} of ${height}`);
    }

    // The save-to-case menu, and the dialog that finds any client's case.
    await openMenuOn(driver, '[data-action="save-opinion-choose"]');
    await focusIn(driver, "save menu opened", '[role="menu"]');
    await audit(driver, "save-to-case menu (en)");
    await driver.actions().sendKeys(Key.END, Key.ENTER).perform();
    await waitFor(driver, "[data-case-picker]");
    await focusIn(driver, "save-to-case dialog opened", '[role="dialog"]');
    await audit(driver, "save-to-case dialog (en)");
    await driver.actions().sendKeys("Mar").perform();
    await waitFor(driver, '[data-case-picker] [role="listbox"]:not([hidden]) [role="option"]');
    await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
    await waitScript(driver, "an option highlighted", "return !!document.activeElement?.getAttribute('aria-activedescendant')");
    await audit(driver, "save-to-case client search open (en)");
    // The first Escape closes the list, the second the dialog.
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitGone(driver, "[data-case-picker]");
    await focusIn(driver, "save-to-case dialog left", "[data-opinion-view]");
    for (const lang of ["es", "en"]) {
      await switchLanguage(driver, lang);
      await openMenuOn(driver, '[data-action="attach-pdf-choose"]');
      await focusIn(driver, `attach menu opened (${lang})`, '[role="menu"]');
      await audit(driver, `attach-PDF menu (${lang})`);
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitGone(driver, '[role="menu"]');
      assert.equal(await focusIn(driver, "attach menu closed", "[data-opinion-view]"), "button[attach-pdf-choose]");
    }

    // A passage chosen with the arrow keys and quoted with a note.
    await driver.executeScript("document.querySelector('[data-opinion-text]').focus()");
    await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
    await enterOn(driver, '[data-action="save-quote"]');
    await waitFor(driver, "[data-quote-dialog]");
    await focusIn(driver, "quote dialog opened", '[role="dialog"]');
    for (const lang of ["es", "en"]) {
      await switchLanguage(driver, lang);
      await audit(driver, `quote dialog (${lang})`);
    }
    await typeInto(driver, '[data-quote-dialog] textarea[name="quote-note"]', "For the hearing");
    await enterOn(driver, '[data-action="confirm-quote"]');
    await waitGone(driver, "[data-quote-dialog]");
    await waitFor(driver, '[data-view-status="success"]', { text: /^Quote saved to / });
    await focusIn(driver, "quote saved", "[data-opinion-view]");

    // Back in the list, focus is on the result that was opened.
    await enterOn(driver, '[data-action="back-to-results"]');
    await waitFor(driver, "[data-results]");
    await focusIn(driver, "opinion left", `[data-opinion-hit="${opened}"]`);

    // The saved item, read offline, and back to the list.
    await enterOn(driver, '[data-subtab="saved"]');
    await enterOn(driver, '[data-saved-row] [data-action="open-item"]');
    await waitFor(driver, "[data-quote] [data-quote-text]");
    assert.equal(await focusIn(driver, "saved item opened", "[data-saved-item]"), "h2");
    for (const lang of ["es", "en"]) {
      await switchLanguage(driver, lang);
      await audit(driver, `saved research item (${lang})`);
    }
    await shot(driver, "saved-item");
    await enterOn(driver, '[data-action="back-to-saved"]');
    await waitFor(driver, "[data-saved-row]");
    await focusIn(driver, "saved item left", "[data-research-tab]");
    check();
  });

  it("brings a refusal for too many requests into view and says it", async (t) => {
    if (skip) return t.skip(skip);
    await fake.say({
      server: "site",
      path: "/api/rest/v4/search/",
      status: 429,
      headers: { "Retry-After": "600" },
      body: JSON.stringify({ detail: "Request was throttled." }),
    });
    await enterOn(driver, '[data-subtab="search"]');
    await driver.executeScript("window.scrollTo(0, 0)");
    const ears = await listenForAnnouncements(driver);
    await driver.executeScript("document.querySelector('[data-research-search] [data-field=\"query\"]').focus()");
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(driver, "[data-search-error]", { text: /limiting your account's requests/ });
    await waitScript(driver, "the error in the upper part of the window", `
      const r = document.querySelector("[data-search-error]").getBoundingClientRect();
      const bar = document.querySelector("header").getBoundingClientRect().bottom;
      return r.top >= bar - 1 && r.top < window.innerHeight * 0.6 && r.bottom <= window.innerHeight;`);
    const error = await placeOf(driver, "[data-search-error]");
    console.log(`# rate-limit error at ${error.top} of ${error.height} (${Math.round((100 * error.top) / error.height)}%)`);
    assert.ok((await ears.heard()).some((said) => /limiting your account's requests/.test(said)), `announced: ${JSON.stringify(await ears.heard())}`);
    await focusIn(driver, "search refused", "[data-research-search]");
    await shot(driver, "rate-limited");
  });
});
