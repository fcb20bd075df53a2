// Client archives and work sessions in the real window, over the real backend: creating,
// searching and opening archives, cases, notes and their versions, the client photo, closing
// and billing a session (one and two types of work), the session history with a correction and
// its change log, the rates in the settings, bulk deletion with the password, and the session
// left open when the program was killed.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { By, Key } from "selenium-webdriver";

import { closeWindow, openWindow } from "./helpers.mjs";
import {
  PASSWORD,
  afterTwoFrames,
  artifactsDir,
  click,
  clickLabelled,
  jpegSize,
  makePng,
  ok,
  openPrepared,
  openWithOneClient,
  screenshotter,
  textOf,
  typeInto,
  unlockThroughScreen,
  waitFor,
  waitGone,
  waitScript,
  waitWindowGone,
} from "./archives-helpers.mjs";

const cardCount = (driver) => driver.executeScript("return document.querySelectorAll('[data-archive-card]').length");

/** Closes the open archive from its header with one click on a type of work. */
async function closeArchiveWith(driver, typeId) {
  await click(driver, '[data-action="close-archive"]');
  await waitFor(driver, '[data-close-dialog="open"] [data-option-amount]');
  await click(driver, `[data-close-option="${typeId}"] [data-action="close-type"]`);
  await waitGone(driver, "[data-close-dialog]");
  await waitFor(driver, '[data-view="home"]');
}

describe("client archives in the real window", () => {
  const shots = artifactsDir("archives");
  const shot = screenshotter(shots);
  let driver;
  let stub = false;
  const person = { name: "José Núñez Peña", reference: "EXP-2024-031" };
  const entity = { name: "Inversiones Añasco S.A.", reference: "EXP-2024-032" };
  let personId;
  let caseId;

  before(async () => {
    ({ driver, stub } = await openPrepared());
    if (!stub) console.log(`archive screenshots: ${shots}`);
  });
  after(() => closeWindow(driver));

  it("creates a person and an entity, each opened with its own work session", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await waitFor(driver, '[data-view="home"] [data-empty-list]', { text: /No archives yet/ });
    for (const [kind, archive] of [["person", person], ["entity", entity]]) {
      await click(driver, '[data-action="new-archive"]');
      await click(driver, `[data-kind-choice="${kind}"]`);
      await typeInto(driver, '[data-new-archive] input[name="display_name"]', archive.name);
      await typeInto(driver, '[data-new-archive] input[name="reference"]', archive.reference);
      await shot(driver, `new-${kind}`);
      await click(driver, '[data-action="create-archive"]');
      await waitGone(driver, "[data-new-archive]");
      await waitFor(driver, '[data-view="archive"] h1', { text: new RegExp(`^${archive.name}$`) });
      await waitFor(driver, "[data-session-running]");
      // The name shows from the session at once; kind and reference once the record has arrived.
      await waitFor(driver, `[data-archive-kind="${kind}"]`, { text: new RegExp(`· ${archive.reference}$`) });
      const open = await ok(driver, "current_session");
      assert.equal(open.archive_name, archive.name);
      assert.equal(open.orphaned, false);
      archive.id = open.session.archive_id;
      await shot(driver, `opened-${kind}`);
      await closeArchiveWith(driver, "consultation");
    }
    personId = person.id;
    await driver.wait(async () => (await cardCount(driver)) === 2, 10000, "two archive cards");
    assert.equal(await ok(driver, "current_session"), null);
  });

  it("finds an archive by its accented name, and accents are not folded", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await typeInto(driver, 'input[name="archive-search"]', "Núñez");
    await waitScript(driver, "only the person listed",
      "const c = document.querySelectorAll('[data-archive-card]'); return c.length === 1 && c[0].dataset.archiveCard === arguments[0];",
      [personId]);
    assert.match(await textOf(driver, `[data-archive-card="${personId}"]`), /José Núñez Peña/);
    await shot(driver, "search-accented");

    await typeInto(driver, 'input[name="archive-search"]', "Nunez");
    await waitFor(driver, "[data-empty-list]", { text: /No archives match your search/ });

    await typeInto(driver, 'input[name="archive-search"]', "añasco");
    await waitScript(driver, "only the entity listed",
      "const c = document.querySelectorAll('[data-archive-card]'); return c.length === 1 && c[0].dataset.archiveCard === arguments[0];",
      [entity.id]);
    await typeInto(driver, 'input[name="archive-search"]', "Núñez");
    await waitScript(driver, "the person listed again",
      "const c = document.querySelectorAll('[data-archive-card]'); return c.length === 1 && c[0].dataset.archiveCard === arguments[0];",
      [personId]);
  });

  it("opens the archive found and starts its work session", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, `[data-archive-card="${personId}"]`);
    await waitFor(driver, `[data-view="archive"][data-archive-id="${personId}"]`);
    const running = await waitFor(driver, "[data-session-running]");
    const open = await ok(driver, "current_session");
    assert.equal(open.session.archive_id, personId);
    assert.equal(await running.getAttribute("data-session-running"), open.session.id);
    assert.equal((await ok(driver, "list_sessions", { archiveId: personId })).length, 2, "the creation's and this one");
  });

  it("adds a case, then a note filed under it", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, '[data-action="new-case"]');
    await typeInto(driver, '[data-case-dialog] input[name="case-title"]', "Desahucio");
    await typeInto(driver, '[data-case-dialog] input[name="case-reference"]', "KLCE-2024-0117");
    await shot(driver, "new-case");
    await click(driver, '[data-action="save-case"]');
    await waitGone(driver, "[data-case-dialog]");
    const chip = await waitFor(driver, '[data-case-chip][aria-pressed="true"]', { text: /^#1 Desahucio$/ });
    caseId = await chip.getAttribute("data-case-chip");
    assert.match(await textOf(driver, `[data-case-card="${caseId}"]`), /KLCE-2024-0117/);
    const cases = await ok(driver, "list_cases", { archiveId: personId });
    assert.deepEqual(cases.map((c) => [c.id, c.number, c.title, c.status]), [[caseId, 1, "Desahucio", "open"]]);

    await typeInto(driver, 'textarea[name="note-composer"]', "Llamó el cliente: la vista es el 3 de marzo.");
    await click(driver, '[data-action="add-note"]');
    await waitFor(driver, "[data-note-body]", { text: /^Llamó el cliente: la vista es el 3 de marzo\.$/ });
    const notes = await ok(driver, "list_notes", { archiveId: personId, caseFilter: "all" });
    assert.equal(notes.length, 1);
    assert.equal(notes[0].case_id, caseId);
    await shot(driver, "case-and-note");
  });

  it("edits the note and shows both of its versions", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, '[data-action="edit-note"]');
    await typeInto(driver, 'textarea[name="note-draft"]', "La vista se movió al 10 de marzo (ñ, «comillas»).");
    await click(driver, '[data-action="save-note"]');
    await waitFor(driver, "[data-note-body]", { text: /^La vista se movió al 10 de marzo \(ñ, «comillas»\)\.$/ });
    await click(driver, '[data-action="note-versions"]', { text: /^2 versions$/ });
    await waitFor(driver, "[data-note-versions] li");
    const versions = await driver.executeScript(
      "return [...document.querySelectorAll('[data-note-versions] li')].map((li) => li.innerText)");
    assert.equal(versions.length, 2);
    assert.match(versions[0], /Version 1[\s\S]*Llamó el cliente: la vista es el 3 de marzo\./);
    assert.match(versions[1], /Version 2[\s\S]*La vista se movió al 10 de marzo/);
    await shot(driver, "note-versions");
  });

  it("sets the client photo through the details tab's file input", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, '[data-action="header-photo"]');
    await waitFor(driver, '[data-archive-tab="details"] [data-photo-editor] [data-photo-placeholder="person"]');
    // A 300 × 400 portrait, red in its top 100 rows and blue below: the thumbnail keeps the
    // centred square (rows 50 to 349), so its red band is 256 × 50 / 300 ≈ 43 rows high; a
    // squeezed whole picture would show 64.
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "photo-")), "retrato cliente.png");
    fs.writeFileSync(file, makePng(300, 400, (x, y) => (y < 100 ? [220, 30, 30] : [30, 30, 220])));
    const input = await driver.findElement(By.css("[data-photo-input]"));
    await input.sendKeys(file);
    await waitFor(driver, "[data-photo-editor] img[data-client-photo]", { ms: 15000 });
    await waitFor(driver, '[data-action="header-photo"] img[data-client-photo]');
    await waitFor(driver, '[data-action="choose-photo"]', { text: /^Change photo$/ });
    await waitFor(driver, '[data-action="remove-photo"]');

    const stored = await ok(driver, "archive_photo", { archiveId: personId });
    const prefix = "data:image/jpeg;base64,";
    assert.ok(typeof stored === "string" && stored.startsWith(prefix), String(stored).slice(0, 40));
    assert.deepEqual(jpegSize(Buffer.from(stored.slice(prefix.length), "base64")), { width: 256, height: 256 });
    const [top, below] = await driver.executeAsyncScript(`
      const [url, done] = arguments;
      const image = new Image();
      image.onload = () => {
        const canvas = document.createElement("canvas");
        canvas.width = canvas.height = 256;
        const context = canvas.getContext("2d");
        context.drawImage(image, 0, 0);
        done([20, 60].map((y) => [...context.getImageData(128, y, 1, 1).data.slice(0, 3)]));
      };
      image.onerror = () => done([null, null]);
      image.src = url;`, stored);
    const red = ([r, , b]) => r > 150 && b < 100;
    const blue = ([r, , b]) => b > 150 && r < 100;
    assert.ok(top && red(top), `row 20 is red: ${top}`);
    assert.ok(below && blue(below), `row 60 is blue (the centred square was kept): ${below}`);
    await shot(driver, "photo-set");
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
  });

  it("closes the archive, billing the session to the case shown", async (t) => {
    if (stub) return t.skip("needs the real backend");
    const open = await ok(driver, "current_session");
    await click(driver, '[data-action="close-archive"]');
    const picker = await waitFor(driver, '[data-close-dialog="open"] select[data-close-case]');
    assert.equal(await picker.getAttribute("value"), caseId, "the case in view is offered");
    await typeInto(driver, "textarea[data-close-summary]", "Preparación de la vista");
    await shot(driver, "close-dialog");
    await click(driver, '[data-close-option="meeting"] [data-action="close-type"]');
    await waitGone(driver, "[data-close-dialog]");
    await waitFor(driver, '[data-view="home"]');
    await waitFor(driver, `[data-archive-card="${personId}"] img[data-client-photo]`);
    assert.match(await textOf(driver, `[data-archive-card="${personId}"]`), /1 active case[\s\S]*1 note/);

    const sessions = await ok(driver, "list_sessions", { archiveId: personId });
    const closed = sessions.find((s) => s.id === open.session.id);
    assert.ok(closed.closed_at, "closed");
    assert.equal(closed.close_reason, "user");
    assert.equal(closed.case_id, caseId);
    assert.equal(closed.summary, "Preparación de la vista");
    assert.equal(closed.revision_type_id, "meeting");
    assert.equal(await ok(driver, "current_session"), null);
  });

  it("deletes both archives at once after the password, refusing a wrong one", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await typeInto(driver, 'input[name="archive-search"]', "");
    await driver.wait(async () => (await cardCount(driver)) === 2, 10000, "both cards listed");
    await click(driver, '[data-action="select-mode"]');
    await click(driver, `[data-archive-card="${personId}"]`);
    await click(driver, `[data-archive-card="${entity.id}"]`);
    await waitFor(driver, '[data-selected-count="2"]');
    await click(driver, '[data-action="bulk-delete"]');
    await waitFor(driver, "[data-delete-dialog] h2", { text: /^Delete 2 clients\?$/ });
    const names = await driver.executeScript(
      "return [...document.querySelectorAll('[data-delete-names] li')].map((li) => li.innerText).sort()");
    assert.deepEqual(names, [entity.name, person.name].sort());

    await typeInto(driver, 'input[name="delete-password"]', "not the password");
    await click(driver, '[data-action="confirm-delete"]');
    await waitFor(driver, '[data-delete-dialog] [role="alert"]', { text: /Wrong password\./, ms: 20000 });
    await shot(driver, "delete-wrong-password");
    assert.equal((await ok(driver, "list_archives", { query: null, kind: null })).length, 2, "nothing deleted");

    await typeInto(driver, 'input[name="delete-password"]', PASSWORD);
    await click(driver, '[data-action="confirm-delete"]');
    await waitGone(driver, "[data-delete-dialog]", 20000);
    await waitFor(driver, '[data-export-msg="success"]', { text: /2 clients were deleted\./ });
    await waitFor(driver, "[data-empty-list]", { text: /No archives yet/ });
    await shot(driver, "deleted");
    assert.deepEqual(await ok(driver, "list_archives", { query: null, kind: null }), []);
  });
});

describe("work sessions and billing in the real window", () => {
  const shots = artifactsDir("sessions");
  const shot = screenshotter(shots);
  let driver;
  let stub = false;
  const name = "Construcciones Peñalba S.L.";
  let archiveId;
  let billedId;

  const rate = (id, name_es, name_en, rate_cents) => ({
    cmd: "save_revision_type",
    args: { input: { id, name_es, name_en, pricing: "hourly", rate_cents, active: true } },
  });

  before(async () => {
    // Rates of two types of work, and one archive, prepared before the window opens.
    ({ driver, stub, archiveId } = await openWithOneClient(name, {
      kind: "entity",
      first: [
        rate("consultation", "Consulta", "Consultation", 15000),
        rate("drafting", "Redacción de documentos", "Document drafting", 12000),
      ],
    }));
    if (!stub) console.log(`session screenshots: ${shots}`);
  });
  after(() => closeWindow(driver));

  it("closes an archive billing two types of work with minutes of their own", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    const open = await ok(driver, "current_session");
    billedId = open.session.id;

    await click(driver, '[data-action="close-archive"]');
    await waitFor(driver, '[data-close-dialog="open"] [data-option-amount]');
    await click(driver, '[data-close-option="consultation"] [data-action="select-type"]');
    await click(driver, '[data-close-option="drafting"] [data-action="select-type"]');
    await waitFor(driver, '[data-close-line="drafting"]');
    await typeInto(driver, '[data-close-line="consultation"] input[data-minutes]', "30");
    await typeInto(driver, '[data-close-line="drafting"] input[data-minutes]', "45");
    await waitFor(driver, '[data-close-line="consultation"] [data-line-amount]', { text: /^\$75\.00$/ });
    await waitFor(driver, '[data-close-line="drafting"] [data-line-amount]', { text: /^\$90\.00$/ });
    await waitFor(driver, '[data-action="close-selected"]', { text: /Close and bill 2 types · \$165\.00/ });
    await typeInto(driver, "textarea[data-close-summary]", "Contrato de obra y reunión con el gerente");
    await shot(driver, "close-two-types");
    await click(driver, '[data-action="close-selected"]');
    await waitGone(driver, "[data-close-dialog]");
    await waitFor(driver, `[data-archive-card="${archiveId}"]`, { text: /Billed \$165\.00/ });

    const [session] = await ok(driver, "list_sessions", { archiveId });
    assert.equal(session.id, billedId);
    assert.equal(session.amount_cents, 16500);
    assert.equal(session.billed_minutes, 75);
    assert.deepEqual(session.lines.map((l) => [l.revision_type_id, l.billed_minutes, l.amount_cents]),
      [["consultation", 30, 7500], ["drafting", 45, 9000]]);
  });

  it("shows the closed session in the history tab with its types and amount", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    await clickLabelled(driver, "History", '[data-view="archive"]', "tab");
    const row = `[data-session-row="${billedId}"]`;
    await waitFor(driver, `${row}[data-session-state="closed"]`);
    await waitFor(driver, '[data-session-state="open"]', { text: /In progress/ });
    const lines = await driver.executeScript(
      "return [...document.querySelectorAll(arguments[0] + ' [data-session-line]')].map((e) => e.innerText)", row);
    assert.deepEqual(lines, ["Consultation · 30 min · $75.00", "Document drafting · 45 min · $90.00"]);
    assert.match(await textOf(driver, row), /Contrato de obra y reunión con el gerente[\s\S]*\$165\.00/);
    assert.match(await textOf(driver, "[data-sessions-total]"), /\$165\.00/);
    await shot(driver, "history");
  });

  it("corrects the session and shows the change in its change log", async (t) => {
    if (stub) return t.skip("needs the real backend");
    const row = `[data-session-row="${billedId}"]`;
    await click(driver, `${row} [data-action="edit-session"]`);
    const dialog = `[data-session-edit-dialog="${billedId}"]`;
    await waitFor(driver, `${dialog} [data-change-log="empty"]`);
    await typeInto(driver, `${dialog} [data-edit-line="0"] input[data-field="hours"]`, "1");
    await typeInto(driver, `${dialog} [data-edit-line="0"] input[data-field="minutes"]`, "0");
    await typeInto(driver, `${dialog} input[data-field="reason"]`, "Se cobró la llamada de seguimiento");
    // Leaving the time boxes priced the line at its rate.
    await waitScript(driver, "the line priced at 150.00", "const e = document.querySelector(arguments[0]); return e && e.value === '150.00'",
      [`${dialog} [data-edit-line="0"] input[data-field="amount"]`]);
    await waitFor(driver, `${dialog} [data-edit-total]`, { text: /^Total: 1 h 45 min · \$240\.00$/ });
    await shot(driver, "correction");
    await click(driver, `${dialog} [data-action="save-session-edit"]`);
    await waitGone(driver, dialog);

    await waitFor(driver, `${row} [data-action="session-changes"]`, { text: /^Edited \(1\)$/ });
    assert.match(await textOf(driver, row), /\$240\.00/);
    await click(driver, `${row} [data-action="session-changes"]`);
    await waitFor(driver, `${dialog} [data-change-log="1"]`);
    const changes = await driver.executeScript(
      "return [...document.querySelectorAll(arguments[0] + ' [data-change]')].map((e) => [e.dataset.change, e.innerText])",
      dialog);
    assert.deepEqual(changes, [
      ["sessionEdit.time", "Billed time: 1 h 15 min → 1 h 45 min"],
      ["sessionEdit.amount", "Price: $165.00 → $240.00"],
      ["line", "· Consultation: $75.00 → $150.00"],
    ]);
    assert.match(await textOf(driver, `${dialog} [data-change-log="1"]`), /“Se cobró la llamada de seguimiento”/);
    await shot(driver, "change-log");
    await click(driver, `${dialog} [data-action="cancel"]`);
    await waitGone(driver, dialog);

    const revisions = await ok(driver, "session_revisions", { sessionId: billedId });
    assert.equal(revisions.length, 1);
    assert.equal(revisions[0].reason, "Se cobró la llamada de seguimiento");
  });

  it("changes a rate in the settings", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await closeArchiveWith(driver, "no_charge");
    await clickLabelled(driver, "Settings", "header");
    const row = '[data-settings-section="rates"] [data-rate-row="consultation"]';
    const field = await waitFor(driver, `${row} input[data-field="rate"]`);
    assert.equal(await field.getAttribute("value"), "150.00");
    await typeInto(driver, `${row} input[data-field="rate"]`, "200.00");
    await click(driver, `${row} [data-action="save-rate"]`);
    await waitGone(driver, `${row} [data-action="save-rate"]`);
    assert.equal(await driver.findElement(By.css(`${row} input[data-field="rate"]`)).getAttribute("value"), "200.00");
    await shot(driver, "rates");
    const types = await ok(driver, "list_revision_types", { includeInactive: true });
    assert.equal(types.find((type) => type.id === "consultation").rate_cents, 20000);
  });

  it("after the program was killed with an archive open, the next start bills the orphaned session", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, "header button");
    await click(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    const open = await ok(driver, "current_session");
    await shot(driver, "open-before-kill");

    // Ending the automation session destroys the window without the page closing the session.
    await closeWindow(driver);
    driver = null;
    await waitWindowGone();

    driver = await openWindow();
    await unlockThroughScreen(driver);
    const dialog = `[data-close-dialog="orphaned"][data-session-id="${open.session.id}"]`;
    await waitFor(driver, `${dialog} [data-orphan-notice]`, { text: new RegExp(`“${name}” was left open`) });
    // One increment of 6 minutes at the new rate of 200.00 an hour.
    await waitFor(driver, `${dialog} [data-close-option="consultation"] [data-option-amount]`, { text: /^\$20\.00$/ });
    assert.deepEqual(await driver.findElements(By.css('[data-action="keep-working"]')), [], "it cannot be dismissed");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await afterTwoFrames(driver);
    assert.equal((await driver.findElements(By.css(dialog))).length, 1, "Escape leaves the dialog");
    await shot(driver, "orphaned-session");
    await click(driver, `${dialog} [data-close-option="consultation"] [data-action="close-type"]`);
    await waitGone(driver, "[data-close-dialog]");
    await waitFor(driver, '[data-view="home"]');
    assert.equal(await ok(driver, "current_session"), null);

    const recovered = (await ok(driver, "list_sessions", { archiveId })).find((s) => s.id === open.session.id);
    assert.equal(recovered.close_reason, "recovered");
    assert.equal(recovered.amount_cents, 2000);

    await click(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    await clickLabelled(driver, "History", '[data-view="archive"]', "tab");
    await waitFor(driver, `[data-session-row="${open.session.id}"] [data-recovered]`, { text: /Recovered/ });
    await shot(driver, "history-recovered");
    await closeArchiveWith(driver, "no_charge");
  });
});
