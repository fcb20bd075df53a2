// Case-law research in the real window against the loopback stand-in of the service
// (pendrel-research-fake, started here; the program, built for tests, is pointed at it by the
// address variables): the token is set in the settings, opinions are searched with a court and
// a case type and paged, an opinion is opened and a passage of it quoted with a note, which
// files the opinion under the open case, where the archive's research tab lists it; its PDF is
// attached and listed in the attachments tab; a refusal for too many requests shows the wait in
// English and in Spanish. A build configured without PENDREL_TEST_ENDPOINTS (which would ask
// the real service) skips it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Key } from "selenium-webdriver";

import { closeWindow } from "./helpers.mjs";
import {
  artifactsDir,
  click,
  clickLabelled,
  screenshotter,
  textOf,
  typeInto,
  waitFor,
  waitGone,
  waitScript,
} from "./archives-helpers.mjs";
import { openResearchWindow, selectFirstParagraph } from "./research-helpers.mjs";

/** The case names of the listed opinion results, in order. */
const listedHits = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('[data-opinion-hit]')].map((e) => e.dataset.opinionHit)");

const searchesSent = async (fake) =>
  (await fake.say({ requests: true })).filter((r) => r.server === "site" && r.path === "/api/rest/v4/search/");

describe("case-law research in the real window", () => {
  const shot = screenshotter(artifactsDir("research-search"));
  let driver;
  let fake;
  let skip = "";
  let archiveId;

  /** Closes the open filter panel `name` with Escape: focus is back on its button, the page unmoved. */
  const closePanel = async (name) => {
    const scrolled = await driver.executeScript("return window.scrollY");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitGone(driver, `[data-filter-panel="${name}"]`);
    await waitScript(driver, `focus on the ${name} button`, "return document.activeElement?.dataset.filter === arguments[0]", [name]);
    assert.equal(await driver.executeScript("return window.scrollY"), scrolled);
  };

  before(async () => {
    ({ skip, driver, fake, archiveId } = await openResearchWindow());
    if (skip) return;
  });
  after(async () => {
    await closeWindow(driver);
    await fake?.stop();
  });

  it("keeps the token set in the settings and shows only its hint", async (t) => {
    if (skip) return t.skip(skip);
    await clickLabelled(driver, "Settings", "header");
    const form = '[data-settings-section="research"] [data-token-form="full"]';
    await typeInto(driver, `${form} input[name="research-token"]`, fake.addresses.token);
    await click(driver, `${form} [data-action="save-token"]`);
    await waitFor(driver, `${form} [data-token-status="success"]`, { text: /^Connected to CourtListener\.$/ });
    await waitFor(driver, `${form} [data-usage-meter]`);
    const shown = await textOf(driver, '[data-settings-section="research"]');
    assert.ok(!shown.includes(fake.addresses.token), "the token itself is never shown");
    assert.equal(await driver.executeScript(`return document.querySelector('${form} input[name="research-token"]').value`), "");
    const usage = (await fake.say({ requests: true })).filter((r) => r.path === "/api/rest/v4/api-usage/");
    assert.ok(usage.length > 0 && usage.every((r) => r.authorized), JSON.stringify(usage));
    await shot(driver, "token");
  });

  it("searches opinions in a case of the archive with a court and a case type, and pages", async (t) => {
    if (skip) return t.skip(skip);
    await click(driver, "header > button");
    await click(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    await click(driver, '[data-action="new-case"]');
    await typeInto(driver, '[data-case-dialog] input[name="case-title"]', "Desahucio");
    await click(driver, '[data-action="save-case"]');
    await waitGone(driver, "[data-case-dialog]");
    await waitFor(driver, '[data-case-chip][aria-pressed="true"]', { text: /^#1 Desahucio$/ });

    await clickLabelled(driver, "Research", '[data-view="archive"]', "tab");
    await click(driver, '[data-subtab="search"]');
    await typeInto(driver, '[data-research-search] [data-field="query"]', "eviction");
    await click(driver, '[data-filter="case-type"]');
    await click(driver, '[data-filter-panel="case-type"] [data-check="type-torts"]');
    // Closed from the keyboard, the panel hands focus back to its button and leaves the page
    // where it was. (A press on the button would toggle it, racing the panel's own closing on
    // the scroll that brings the button to the middle first.)
    await closePanel("case-type");
    await click(driver, '[data-filter="jurisdiction"]');
    await typeInto(driver, '[data-filter-panel="jurisdiction"] [data-field="filter-places"]', "First Circuit");
    await click(driver, '[data-filter-panel="jurisdiction"] [data-check="court-ca1"]');
    await waitFor(driver, '[data-filter="jurisdiction"] [data-badge]', { text: /^1$/ });
    await closePanel("jurisdiction");
    await waitFor(driver, '[data-chip="type"]', { text: /^Torts and negligence$/ });
    await shot(driver, "filters");
    await click(driver, '[data-research-search] [data-action="search"]');

    await waitFor(driver, "[data-count-line]", { text: /^3 results$/ });
    assert.deepEqual(await listedHits(driver), ["7203318", "7203319"]);
    const [first] = await searchesSent(fake);
    assert.equal(first.query.type, "o");
    assert.equal(first.query.court, "ca1");
    assert.match(first.query.q, /^\(eviction\) AND \(negligence OR tort OR .*"daños y perjuicios"/);
    assert.equal(first.query.cursor, undefined);
    assert.equal(first.query.filed_after, undefined, "empty date fields send no date");
    assert.ok(first.authorized);

    // Forward: the next page joins the loaded ones; back from an opened result, all are there.
    await click(driver, '[data-action="more"]');
    await waitScript(driver, "three results", "return document.querySelectorAll('[data-opinion-hit]').length === 3");
    assert.deepEqual(await listedHits(driver), ["7203318", "7203319", "7203320"]);
    // The next page is asked for by the cursor the service handed out with the first.
    const second = (await searchesSent(fake))[1];
    assert.equal(second.query.cursor, "cz0xNy40MDIx", JSON.stringify(second));
    assert.equal(await driver.executeScript("return document.querySelector('[data-action=\"more\"]')"), null);
    await click(driver, '[data-opinion-hit="7203320"]');
    await waitFor(driver, '[data-opinion-view="7203320"]');
    await click(driver, '[data-action="back-to-results"]');
    await waitFor(driver, "[data-count-line]", { text: /^3 results$/ });
    assert.deepEqual(await listedHits(driver), ["7203318", "7203319", "7203320"]);
    await shot(driver, "results");
  });

  it("opens an opinion and quotes a passage with a note, which files it under the case", async (t) => {
    if (skip) return t.skip(skip);
    await click(driver, '[data-opinion-hit="7203318"]');
    await waitFor(driver, '[data-opinion-view="7203318"] h2', { text: /^Marlowe v\. Tessarine Holdings, LLC$/ });
    await waitFor(driver, "[data-opinion-text]", { text: /^The court held/ });
    await waitFor(driver, '[role="tab"][aria-selected="true"]', { text: /^Opinion of the Court · Alvarado$/ });
    await waitFor(driver, '[role="tab"][aria-selected="false"]', { text: /^Dissent$/ });
    const markup = await driver.executeScript("return document.querySelector('[data-opinion-text]').innerHTML");
    for (const bad of ["<script", "onclick", "javascript:"]) assert.ok(!markup.includes(bad), `${bad} in ${markup}`);

    await selectFirstParagraph(driver);
    await waitFor(driver, "[data-quote-preview]", { text: /^The court held Doe/ });
    await click(driver, '[data-action="save-quote"]');
    await typeInto(driver, '[data-quote-dialog] textarea[name="quote-note"]', "Use against the landlord's motion");
    await click(driver, '[data-action="confirm-quote"]');
    await waitGone(driver, "[data-quote-dialog]");
    await waitFor(driver, '[data-view-status="success"]', { text: /^Quote saved to #1 Desahucio\.$/ });
    await shot(driver, "quoted");

    await click(driver, '[data-subtab="saved"]');
    const row = await waitFor(driver, "[data-saved-row]", { text: /Marlowe v\. Tessarine Holdings, LLC/ });
    assert.match(await row.getAttribute("innerText"), /1 quote/);
    await click(driver, '[data-saved-row] [data-action="open-item"]');
    await waitFor(driver, "[data-quote] [data-quote-text]", { text: /^The court held Doe/ });
    assert.equal(
      await driver.executeScript("return document.querySelector('[data-quote] textarea[name=\"quote-note\"]').value"),
      "Use against the landlord's motion",
    );
    await shot(driver, "saved-with-quote");
  });

  it("attaches the opinion's PDF, which the attachments tab lists", async (t) => {
    if (skip) return t.skip(skip);
    // The search, with the opinion open, lived on while the saved list was shown.
    await click(driver, '[data-subtab="search"]');
    await click(driver, '[data-opinion-view="7203318"] [data-action="attach-pdf"]');
    const status = await waitFor(driver, '[data-view-status="success"]', { text: /was attached to #1 Desahucio\.$/, ms: 20000 });
    const [, filename] = /^"(.+)" was attached/.exec(await status.getAttribute("innerText"));
    const downloads = (await fake.say({ requests: true })).filter((r) => r.server === "storage");
    assert.deepEqual(downloads.map((r) => r.path), ["/pdf/2021/03/04/marlowe_v._tessarine_holdings_llc.pdf"]);
    assert.ok(!downloads[0].authorized, "the token never goes to the file storage");

    await clickLabelled(driver, "Attachments", '[data-view="archive"]', "tab");
    await waitFor(driver, `[data-attachment="${filename}"]`);
    assert.match(filename, /^Marlowe v\. Tessarine Holdings, LLC.*\.pdf$/);
    await shot(driver, "attachments");
  });

  it("shows the wait after a refusal for too many requests, in English and in Spanish", async (t) => {
    if (skip) return t.skip(skip);
    await fake.say({
      server: "site",
      path: "/api/rest/v4/search/",
      status: 429,
      headers: { "Retry-After": "600" },
      body: JSON.stringify({ detail: "Request was throttled." }),
    });
    await clickLabelled(driver, "Research", '[data-view="archive"]', "tab");
    await click(driver, '[data-subtab="search"]');
    await typeInto(driver, '[data-research-search] [data-field="query"]', "eviction");
    await click(driver, '[data-research-search] [data-action="search"]');
    await waitFor(driver, "[data-search-error]", {
      text: /^CourtListener is limiting your account's requests\. You can search again in about 10 min\. \(CourtListener: “Request was throttled\.”\)$/,
    });
    await shot(driver, "rate-limited-en");

    const spanish = await waitScript(driver, "the language switch",
      "return [...document.querySelectorAll('[role=\"group\"] button[aria-pressed]')].find((b) => b.textContent.trim() === 'es') ?? null;");
    await spanish.click();
    await click(driver, '[data-research-search] [data-action="search"]', { text: /^Buscar$/ });
    await waitFor(driver, "[data-search-error]", {
      text: /^CourtListener está limitando las consultas de su cuenta\. Podrá consultar de nuevo en unos 10 min\./,
    });
    await shot(driver, "rate-limited-es");
  });
});
