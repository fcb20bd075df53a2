// The billing report in the real window, over the real backend: last month's work of two
// clients, narrowed to one client, its cards, the report exported as CSV and PDF through the
// native save dialog, and the same screen in Spanish.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";

import { closeWindow, program } from "./helpers.mjs";
import {
  PASSWORD,
  artifactsDir,
  click,
  clickLabelled,
  openPrepared,
  prepareDataFolder,
  screenshotter,
  textOf,
  typeInto,
  waitFor,
} from "./archives-helpers.mjs";
import { chooseInSaveDialog } from "./attachments-helpers.mjs";

const headless = path.join(path.dirname(program ?? ""), "pendrel-headless");

/** Drives pendrel-headless on the run's data folder one line at a time; answers the closer. */
function headlessSession() {
  const child = spawn(headless, ["--data-dir", process.env.PENDREL_DATA_DIR, "--kdf", "8,1,1"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => {
    const parsed = JSON.parse(line);
    if (!("event" in parsed)) waiting.shift()?.(parsed);
  });
  const send = (line) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(`${JSON.stringify(line)}\n`);
    });
  const ok = async (cmd, args = {}) => {
    const answer = await send({ cmd, args });
    assert.ok("ok" in answer, `${cmd}: ${JSON.stringify(answer)}`);
    return answer.ok;
  };
  const close = () =>
    new Promise((resolve) => {
      child.on("exit", resolve);
      child.stdin.end();
    });
  return { send, ok, close };
}

/** An instant of last month, in the computer's time zone, as the backend's clock text. */
function lastMonth(day, hour) {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth() - 1, day, hour).toISOString().replace(/\.\d{3}Z$/, "Z");
}

/** True once the page says the report was exported to a file whose name ends with `name`. */
function exportedTo(driver, name) {
  return driver.executeScript(
    // The report's own status line: the top bar holds another, for its notes.
    "const s = document.querySelector('[data-view=reports] [role=status]'); return !!s && s.innerText.trim().startsWith('Exported: ') && s.innerText.trim().endsWith(arguments[0]);",
    name,
  );
}

describe("the billing report in the real window", () => {
  const shots = artifactsDir("reports");
  const shot = screenshotter(shots);
  const outDir = fs.mkdtempSync(path.join(process.env.HOME ?? "/tmp", "exports-"));
  let driver;
  let stub = false;

  before(async () => {
    ({ driver, stub } = await openPrepared(async () => {
      prepareDataFolder();
      const app = headlessSession();
      await app.ok("unlock", { password: PASSWORD });
      const ana = (await app.ok("create_archive", { input: { kind: "person", display_name: "Ana Ruiz" } })).archive.id;
      const bravo = (await app.ok("create_archive", { input: { kind: "entity", display_name: "Bravo LLC" } })).archive.id;
      await app.ok("save_revision_type", {
        input: { id: "consultation", name_es: "Consulta", name_en: "Consultation", pricing: "hourly", rate_cents: 10000, active: true },
      });
      for (const [archive, day, seconds] of [[ana, 5, 3600], [bravo, 6, 1800], [ana, 12, 5400]]) {
        await app.send({ clock: lastMonth(day, 10) });
        const id = (await app.ok("open_archive", { id: archive })).session.id;
        await app.send({ advance: seconds });
        await app.ok("close_session", { sessionId: id, lines: [{ revision_type_id: "consultation" }], summary: null, caseId: null });
      }
      await app.close();
    }));
  });
  after(() => closeWindow(driver));

  it("shows last month for all clients, then for one client", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await clickLabelled(driver, "Reports");
    await waitFor(driver, '[data-view="reports"]');
    await click(driver, '[data-preset="last_month"]');
    await waitFor(driver, '[data-card="sessions"]', { text: /3$/ });
    await waitFor(driver, '[data-card="totalBilled"]', { text: /\$300\.00$/ });
    assert.equal(await driver.executeScript("return document.querySelectorAll('[data-client-row]').length"), 2);
    await shot(driver, "all-clients");

    await typeInto(driver, '[data-client-search] input[role="combobox"]', "Bravo");
    // Until the search for the typed text answers, the list shown is the one before it.
    await waitFor(driver, '[data-client-search] [role="listbox"][aria-busy="false"] [data-client-option]', { text: /Bravo LLC/ });
    await click(driver, '[data-client-option]:not([data-client-option="all"])');
    await waitFor(driver, '[data-card="sessions"]', { text: /1$/ });
    await waitFor(driver, '[data-card="totalBilled"]', { text: /\$50\.00$/ });
    assert.match(await textOf(driver, "[data-report-subtitle]"), /^Bravo LLC · /);
    await shot(driver, "one-client");
  });

  it("exports the shown report as CSV and as PDF", async (t) => {
    if (stub) return t.skip("needs the real backend");
    const csv = path.join(outDir, "bravo.csv");
    await click(driver, '[data-export="csv"]');
    await chooseInSaveDialog(csv, () => exportedTo(driver, "bravo.csv"));
    await waitFor(driver, '[data-view="reports"] [role="status"]', { text: /^Exported: / });
    const bytes = fs.readFileSync(csv, "utf8");
    assert.ok(bytes.startsWith("\uFEFF\"Date\",\"Client\""), bytes.slice(0, 40));
    assert.equal(bytes.split("\r\n").length, 3, "the header, one session and the end");
    assert.match(bytes, /"Bravo LLC","General","Consultation","30","30","\$100\.00\/h","50\.00","USD"/);

    const pdf = path.join(outDir, "bravo.pdf");
    await click(driver, '[data-export="pdf"]');
    await chooseInSaveDialog(pdf, () => exportedTo(driver, "bravo.pdf"));
    await waitFor(driver, '[data-view="reports"] [role="status"]', { text: /^Exported: .*bravo\.pdf$/, ms: 20000 });
    assert.equal(fs.readFileSync(pdf).subarray(0, 5).toString(), "%PDF-");
    const text = execFileSync("pdftotext", ["-layout", pdf, "-"], { encoding: "utf8" });
    assert.match(text, /Hours and billing report/);
    assert.match(text, /Bravo LLC/);
    assert.match(text, /Page 1 \/ 1/);
    await shot(driver, "exported");
  });

  it("reads the same report in Spanish", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await clickLabelled(driver, "ES");
    await waitFor(driver, '[data-view="reports"] h1', { text: /^Informe de horas y facturación$/ });
    await waitFor(driver, '[data-card="totalBilled"]', { text: /^Total facturado\s+50,00\s?\$|^Total facturado\s+\$50[.,]00$/ });
    await waitFor(driver, '[data-preset="last_month"]', { text: /^Mes pasado$/ });
    await shot(driver, "spanish");
  });
});
