// Layout in the real window, measured where the test browser has no layout: the recovery-key
// field shows a whole key, the rate names are not clipped while the rates table has room for
// them, and ticking a type in the close dialog does not move the cards under the pointer.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";

import { closeWindow } from "./helpers.mjs";
import {
  artifactsDir,
  click,
  clickLabelled,
  openWithOneClient,
  screenshotter,
  typeInto,
  unlockThroughScreen,
  waitFor,
  waitGone,
  waitScript,
} from "./archives-helpers.mjs";

// What a text field needs to show `text` whole and what it has: the text is measured in a
// hidden copy with the field's own font and letter spacing; the room is the field's inner width.
const FIT = `
  const [input, text] = arguments;
  const style = getComputedStyle(input);
  const probe = document.createElement("span");
  for (const key of ["fontFamily", "fontSize", "fontWeight", "fontStyle", "letterSpacing", "fontVariantNumeric"]) {
    probe.style[key] = style[key];
  }
  probe.style.position = "absolute";
  probe.style.visibility = "hidden";
  probe.style.whiteSpace = "pre";
  probe.textContent = text;
  document.body.appendChild(probe);
  const needed = probe.getBoundingClientRect().width;
  probe.remove();
  const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  return { needed, room, scrollWidth: input.scrollWidth, clientWidth: input.clientWidth };`;

async function fit(driver, css, text) {
  return driver.executeScript(FIT, await waitFor(driver, css), text);
}

function assertShowsWhole(measure, what) {
  assert.ok(measure.needed <= measure.room + 0.5, `${what} is clipped: ${JSON.stringify(measure)}`);
  assert.ok(measure.scrollWidth <= measure.clientWidth, `${what} scrolls: ${JSON.stringify(measure)}`);
}

/**
 * Where every card of the close dialog is, in window coordinates; with `scrolled` false, as if
 * the dialog's panel were not scrolled (the driver scrolls it to reach a button below).
 */
function cardBoxes(driver, scrolled = true) {
  return driver.executeScript(`
    const offset = arguments[0] ? 0 : document.querySelector('[role="dialog"]').scrollTop;
    return [...document.querySelectorAll("[data-close-option]")].map((card) => {
      const r = card.getBoundingClientRect();
      return { id: card.dataset.closeOption, left: r.left, top: r.top + offset, width: r.width, height: r.height };
    });`, scrolled);
}

describe("layout in the real window", () => {
  const shot = screenshotter(artifactsDir("layout"));
  let driver;
  let stub = false;
  let archiveId;
  const longName = { es: "Redacción de escritos y contratos", en: "Drafting of briefs and contracts" };

  before(async () => {
    ({ driver, stub, archiveId } = await openWithOneClient("Marta Ibáñez", {
      unlock: false,
      first: [
        {
          cmd: "save_revision_type",
          args: { input: { id: "drafting", name_es: longName.es, name_en: longName.en, pricing: "hourly", rate_cents: 12000, active: true } },
        },
      ],
    }));
  });
  after(() => closeWindow(driver));

  it("the recovery-key field shows the whole key, as its placeholder and as typed", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await waitFor(driver, 'form[data-stage="locked"]', { ms: 20000 });
    await clickLabelled(driver, "Forgot your password?", 'form[data-stage="locked"]');
    try {
      const field = 'form[data-stage="recovering"] input[name="key"]';
      const placeholder = await (await waitFor(driver, field)).getAttribute("placeholder");
      assert.equal(placeholder.length, 39);
      assertShowsWhole(await fit(driver, field, placeholder), "the placeholder");
      // The widest letters a key can hold, in every group.
      const key = Array.from({ length: 8 }, () => "WMWM").join("-");
      await typeInto(driver, field, key);
      await shot(driver, "recovery-key");
      assertShowsWhole(await fit(driver, field, key), "the typed key");
    } finally {
      // The next checks start unlocked, whatever this one found.
      await clickLabelled(driver, "Back", 'form[data-stage="recovering"]');
      await unlockThroughScreen(driver);
    }
  });

  it("the rate names show whole while the rates table has room for them", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await clickLabelled(driver, "Settings", "header");
    await waitFor(driver, '[data-settings-section="rates"] [data-rate-row="drafting"] input[data-field="name_es"]');
    const names = await driver.executeScript(`
      return [...document.querySelectorAll('[data-settings-section="rates"] [data-rate-row]')].flatMap((row) =>
        ["name_es", "name_en"].map((field) => [row.dataset.rateRow, field, row.querySelector('input[data-field="' + field + '"]').value]));`);
    assert.ok(names.length >= 6, `the rate rows: ${JSON.stringify(names)}`);
    const clipped = [];
    for (const [row, field, value] of names) {
      const measure = await fit(driver, `[data-settings-section="rates"] [data-rate-row="${row}"] input[data-field="${field}"]`, value);
      if (measure.needed > measure.room + 0.5) clipped.push({ row, field, value, ...measure });
    }
    assert.deepEqual(clipped, [], "rate names clipped");
    // The table fills its section and gives the names the room: each name field is wider than
    // the rate field, which needs only a few digits.
    const widths = await driver.executeScript(`
      const row = document.querySelector('[data-settings-section="rates"] [data-rate-row="drafting"]');
      const width = (field) => row.querySelector('[data-field="' + field + '"]').getBoundingClientRect().width;
      return { es: width("name_es"), en: width("name_en"), rate: width("rate") };`);
    await shot(driver, "rates");
    assert.ok(widths.es > 2 * widths.rate && widths.en > 2 * widths.rate, JSON.stringify(widths));
  });

  it("ticking a type in the close dialog leaves every card where it was", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, "header button");
    await click(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    await click(driver, '[data-action="close-archive"]');
    await waitFor(driver, '[data-close-dialog="open"] [data-option-amount]');
    await waitScript(driver, "the close dialog's hint", "return document.querySelector('[data-close-hint=\"multi\"]')");
    await driver.executeScript('document.querySelector(\'[role="dialog"]\').scrollTop = 0');
    const before = await cardBoxes(driver);
    assert.ok(before.length >= 3, JSON.stringify(before));
    await shot(driver, "close-before-tick");
    for (const [step, id] of [["first tick", before[0].id], ["second tick", before[1].id]]) {
      await click(driver, `[data-close-option="${id}"] [data-action="select-type"]`);
      await waitFor(driver, `[data-close-line="${id}"]`);
      await waitFor(driver, '[data-close-hint="selecting"]');
      assert.deepEqual(await cardBoxes(driver), before, `the cards moved at the ${step}`);
    }
    await shot(driver, "close-after-ticks");
    await click(driver, '[data-action="clear-selection"]');
    await waitGone(driver, "[data-close-selection]");
    assert.deepEqual(await cardBoxes(driver, false), before, "the cards moved when the selection was cleared");
  });
});
