// How long the PDF viewer takes to show a small PDF's first page after the click that opens it,
// in the real window: a two-page PDF is attached to a client, then opened and left RUNS times.
// Each run is timed inside the page from the click to the first page's drawing put in the
// document, which the next frame shows (the page's own clock, so the driver's polling adds
// nothing), and split by the viewer's timing marks. The first run is the one a lawyer meets first (pdf.js and its worker may still be
// starting); the goal holds for every run. Run by a developer, inside the end-to-end harness,
// on a release build (CI does not run it):
//
//   bash e2e/run build/release/bin/pendrel bench/window-pdf-open.mjs
//
// PENDREL_RUNS changes the number of runs (default 9). Afterwards it counts the page's web workers:
// the PDF reader's one worker stays while the client is open, across its tabs, and ends when the
// client closes.
import { it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { closeWindow, openWindow } from "../e2e/tests/helpers.mjs";
import {
  canPrepare,
  click,
  clickLabelled,
  prepareDataFolder,
  unlockThroughScreen,
  waitFor,
} from "../e2e/tests/archives-helpers.mjs";
import { dropOnWindow, makePdf } from "../e2e/tests/attachments-helpers.mjs";
import { installProbe } from "./window-probe.mjs";

const RUNS = Number(process.env.PENDREL_RUNS ?? 9);
const GOAL_MS = 500;
const NAME = "escrito-2-paginas.pdf";

// Clicks the open button and answers, in milliseconds of the page's clock, when the first page's
// drawing was put in the document, and the viewer's marks from the click on.
const OPEN_AND_TIME = `
  const done = arguments[arguments.length - 1];
  const button = document.querySelector(arguments[0]);
  performance.clearMarks();
  const observer = new MutationObserver(() => {
    if (!document.querySelector("#pdf-page-1 canvas")) return;
    const drawn = performance.now();
    observer.disconnect();
    clearTimeout(timer);
    const marks = Object.fromEntries(
      performance.getEntriesByType("mark").filter((m) => m.name.startsWith("pdf:")).map((m) => [m.name, m.startTime - clicked]),
    );
    done({ ms: drawn - clicked, marks });
  });
  const timer = setTimeout(() => { observer.disconnect(); done({ ms: null, marks: {} }); }, 20000);
  observer.observe(document.body, { subtree: true, childList: true });
  const clicked = performance.now();
  button.click();`;

it(`the first page of a two-page PDF within ${GOAL_MS} ms of the click, ${RUNS} times`, { timeout: 600000 }, async (t) => {
  if (!canPrepare()) return t.skip("needs pendrel-headless beside the program");
  const folder = path.join(process.env.E2E_WORK ?? fs.mkdtempSync("/tmp/pendrel-pdf-"), "pdf-open");
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, NAME);
  fs.writeFileSync(file, makePdf(["Demanda de desahucio", "Segunda pagina"]));
  const [created] = prepareDataFolder([
    { cmd: "create_archive", args: { input: { kind: "person", display_name: "Marta Rivera", reference: "", person: null, entity: null } } },
  ]);
  const driver = await openWindow();
  try {
    await unlockThroughScreen(driver);
    await installProbe(driver, false);
    await click(driver, `[data-archive-card="${created.archive.id}"]`);
    await waitFor(driver, "[data-session-running]");
    await clickLabelled(driver, "Attachments", '[data-view="archive"]', "tab");
    await waitFor(driver, "[data-attachments-tab]");
    dropOnWindow([file]);
    const open = `[data-attachment="${NAME}"] [data-action="open-attachment"]`;
    await waitFor(driver, open, { ms: 30000 });

    const times = [];
    for (let run = 1; run <= RUNS; run++) {
      await waitFor(driver, open);
      const { ms, marks } = await driver.executeAsyncScript(OPEN_AND_TIME, open);
      assert.ok(ms !== null, `run ${run}: the first page was never drawn`);
      times.push(ms);
      const split = Object.entries(marks)
        .map(([name, at]) => `${name.slice(4)} ${at.toFixed(0)}`)
        .join(", ");
      console.log(`run ${run}: first page after ${ms.toFixed(0)} ms (${split})`);
      await click(driver, "[data-attachment-viewer] [data-back]");
      await waitFor(driver, "[data-attachments-tab]");
    }
    const sorted = [...times].sort((a, b) => a - b);
    const worst = sorted[sorted.length - 1];
    console.log(`first page: first run ${times[0].toFixed(0)} ms, median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, ` +
      `worst ${worst.toFixed(0)} ms   goal < ${GOAL_MS} ms: ${worst < GOAL_MS ? "met" : "NOT met"}`);

    // Another tab and back keeps the one reader; closing the client ends it.
    const workers = () => driver.executeScript("return window.__probe.workers.size");
    await clickLabelled(driver, "Notes", '[data-view="archive"]', "tab");
    await clickLabelled(driver, "Attachments", '[data-view="archive"]', "tab");
    await waitFor(driver, open);
    assert.equal(await workers(), 1, "one PDF worker while the client is open");
    await click(driver, '[data-action="close-archive"]');
    await click(driver, '[data-close-option="no_charge"] [data-action="close-type"]');
    await waitFor(driver, '[data-view="home"]');
    assert.equal(await workers(), 0, "no PDF worker once the client is closed");
  } finally {
    await closeWindow(driver);
  }
});
