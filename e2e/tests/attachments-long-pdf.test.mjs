// A long PDF in the real window: a 300-page document attached through the open dialog opens
// with its first page painted quickly (the figure is printed), and scrolling to its middle draws
// only the pages near the view while the first page's drawing is dropped.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { closeWindow } from "./helpers.mjs";
import {
  artifactsDir,
  click,
  clickLabelled,
  openWithOneClient,
  screenshotter,
  textOf,
  waitFor,
} from "./archives-helpers.mjs";
import { card, chooseInOpenDialog, makePdf, shown } from "./attachments-helpers.mjs";

describe("a 300-page PDF in the real window", () => {
  const shots = artifactsDir("attachments-long-pdf");
  const shot = screenshotter(shots);
  const files = path.join(process.env.E2E_WORK ?? fs.mkdtempSync("/tmp/pendrel-att-"), "long-pdf");
  const big = path.join(files, "expediente-300.pdf");
  let driver;
  let stub = false;
  let archiveId;

  before(async () => {
    fs.mkdirSync(files, { recursive: true });
    fs.writeFileSync(big, makePdf(Array.from({ length: 300 }, (_, i) => `Folio ${i + 1}`)));
    ({ driver, stub, archiveId } = await openWithOneClient("Constructora Boricua", { kind: "entity" }));
  });
  after(() => closeWindow(driver));

  it("paints the first page of a 300-page PDF and draws only the pages near the view", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    await clickLabelled(driver, "Attachments", '[data-view="archive"]', "tab");
    await click(driver, '[data-action="attach-files"]');
    await chooseInOpenDialog(big, () => shown(driver, card("expediente-300.pdf")));

    // The time is printed for a look; the test asks only that the first page comes, within a
    // limit that stops a hung viewer on a loaded machine.
    await driver.executeScript(`
      window.__e2eOpenedAt = performance.now();
      document.querySelector(arguments[0] + ' [data-action="open-attachment"]').click();`, card("expediente-300.pdf"));
    await waitFor(driver, '#pdf-page-1[data-page-drawn="1"]', { ms: 120000 });
    const painted = await driver.executeScript("return performance.now() - window.__e2eOpenedAt");
    console.log(`300-page PDF: first page painted ${Math.round(painted)} ms after the click`);
    const phases = await driver.executeScript(`
      const at = (name) => performance.getEntriesByName(name).at(-1)?.startTime ?? NaN;
      const start = at("pdf:start");
      return ["pdf:bytes", "pdf:opened", "pdf:sizes", "pdf:mounted", "pdf:job1", "pdf:render1", "pdf:page1"].map((n) => n.slice(4) + " " + Math.round(at(n) - start) + " ms").join(", ");`);
    console.log(`300-page PDF, from the viewer's start: ${phases}`);
    await waitFor(driver, '[data-pdf-pages="300"]');
    const drawnNow = () => driver.executeScript("return document.querySelectorAll('[data-page-drawn=\"1\"]').length");
    const atStart = await drawnNow();
    await driver.executeScript("document.getElementById('pdf-page-150').scrollIntoView({ block: 'start' })");
    await waitFor(driver, '#pdf-page-150[data-page-drawn="1"]', { ms: 120000 });
    const inMiddle = await drawnNow();
    const far = await driver.executeScript("return document.querySelector('#pdf-page-1').dataset.pageDrawn");
    console.log(`300-page PDF: ${atStart} pages drawn at the start, ${inMiddle} around page 150`);
    assert.equal(far, "0", "page 1 is dropped once far from view");
    assert.ok(atStart < 20 && inMiddle < 20, "only pages near the view are drawn");
    await shot(driver, "pdf-300-middle");
    assert.match(await textOf(driver, "[data-back]"), /Attachments/);
  });
});
