// Saved research in the real window, over the real backend: an opinion saved to the archive
// (stored beforehand through the save job by research-seed) is opened from the archive's
// research tab and read offline, a passage selected in it becomes a quote with a note, the note
// is changed and its versions are shown, in English and then in Spanish. The stored text carries
// hostile markup that must not reach the page.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { closeWindow, program } from "./helpers.mjs";
import {
  PASSWORD,
  artifactsDir,
  canPrepare,
  openPrepared,
  click,
  clickLabelled,
  prepareDataFolder,
  screenshotter,
  textOf,
  typeInto,
  waitFor,
  waitScript,
} from "./archives-helpers.mjs";
import { selectFirstParagraph } from "./research-helpers.mjs";

const seedTool = path.join(path.dirname(program ?? ""), "research-seed");

/** Saves `lines` with research-seed on the run's data folder; answers the saved details. */
function seed(lines) {
  const out = execFileSync(seedTool, ["--data-dir", process.env.PENDREL_DATA_DIR, "--password", PASSWORD], {
    input: lines.map((line) => JSON.stringify(line)).join("\n") + "\n",
    encoding: "utf8",
    timeout: 60000,
  });
  const answers = out.split("\n").filter(Boolean).map((line) => JSON.parse(line));
  answers.forEach((answer) => assert.ok("ok" in answer, JSON.stringify(answer)));
  return answers.map((answer) => answer.ok);
}

const passage = "The lessee owes the rent until the keys are returned.";

describe("saved research in the real window", () => {
  const shot = screenshotter(artifactsDir("research"));
  let driver;
  let stub = false;
  let archiveId;

  before(async () => {
    const prepare = () => {
      [{ archive: { id: archiveId } }] = prepareDataFolder([
        { cmd: "create_archive", args: { input: { kind: "person", display_name: "Marta Rivera" } } },
      ]);
      seed([
        {
          archiveId,
          caseId: null,
          kind: "opinion",
          item: { source_id: "4242", title: "Rivera v. Landlord Corp.", citation: "12 F.4th 34", court: "First Circuit",
                  date_filed: "2021-06-01", url: "/opinion/4242/rivera-v-landlord-corp/" },
          content: {
            hit: { cluster_id: "4242", case_name: "Rivera v. Landlord Corp.", citations: ["12 F.4th 34"], court: "First Circuit",
                   court_citation: "1st Cir.", date_filed: "2021-06-01", docket_number: null, snippet: "" },
            opinions: [{
              id: "9001", kind: "020lead", author: "Judge Kayatta", pdf_path: null,
              html: `<p id="op-p1">${passage}</p><script>window.__hacked = 1</script>` +
                    `<img src="x" onerror="window.__hacked = 2"><a href="javascript:window.__hacked = 3">here</a>` +
                    `<iframe src="https://example.invalid/"></iframe><p>Affirmed.</p>`,
            }],
          },
        },
      ]);
    };
    ({ driver, stub } = await openPrepared(prepare, {
      prepared: canPrepare() && fs.existsSync(seedTool),
      needs: "pendrel-headless and research-seed must sit beside the program",
    }));
  });
  after(() => closeWindow(driver));

  it("opens the saved opinion offline, without the markup the stored text carried", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, '[data-view="archive"]');
    await clickLabelled(driver, "Research", '[data-view="archive"]', "tab");
    await waitFor(driver, "[data-saved-row]", { text: /Rivera v\. Landlord Corp\./ });
    await click(driver, '[data-action="open-item"]');
    await waitFor(driver, "[data-opinion-text]", { text: /lessee owes the rent/ });
    assert.match(await textOf(driver, "[data-saved-item]"), /Encrypted copy on this computer: readable offline\./);
    const markup = await driver.executeScript("return document.querySelector('[data-opinion-text]').innerHTML");
    for (const bad of ["<script", "onerror", "javascript:", "<iframe", "<img"]) assert.ok(!markup.includes(bad), `${bad} in ${markup}`);
    assert.equal(await driver.executeScript("return window.__hacked ?? null"), null);
    await shot(driver, "opinion");
  });

  it("a selected passage becomes a quote with a note, whose changed note keeps its versions", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await selectFirstParagraph(driver);
    await waitFor(driver, "[data-quote-preview]", { text: /lessee owes the rent/ });
    await click(driver, '[data-action="save-quote"]');
    await typeInto(driver, '[data-quote-dialog] textarea[name="quote-note"]', "Use in the reply brief");
    await click(driver, '[data-action="confirm-quote"]');
    await waitFor(driver, "[data-quote] [data-quote-text]", { text: new RegExp(passage.replace(/\./g, "\\.")) });
    await waitFor(driver, "[data-quotes] h3", { text: /Quotes \(1\)/ });

    await typeInto(driver, '[data-quote] textarea[name="quote-note"]', "Use in the reply brief, point 2");
    await click(driver, '[data-action="save-quote-note"]');
    await click(driver, '[data-action="quote-versions"]', { text: /^2 versions$/ });
    const lines = await waitScript(driver, "two versions listed",
      "const l = [...document.querySelectorAll('[data-quote-version]')].map((e) => e.innerText); return l.length === 2 ? l : null;");
    assert.match(lines[0], /: Use in the reply brief, point 2$/);
    assert.match(lines[1], /: Use in the reply brief$/);
    await shot(driver, "quote-versions");
  });

  it("reads the same in Spanish, and the list counts the quote", async (t) => {
    if (stub) return t.skip("needs the real backend");
    const spanish = await waitScript(driver, "the language switch",
      "return [...document.querySelectorAll('[role=\"group\"] button[aria-pressed]')].find((b) => b.textContent.trim() === 'es') ?? null;");
    await spanish.click();
    await waitFor(driver, "[data-quotes] h3", { text: /Citas \(1\)/ });
    await waitFor(driver, '[data-action="quote-versions"]', { text: /^2 versiones$/ });
    await click(driver, '[data-action="back-to-saved"]', { text: /Volver a la investigación guardada/ });
    await waitFor(driver, "[data-saved-row] [data-quote-count]", { text: /1 cita/ });
    await shot(driver, "list-es");
  });
});
