// Nothing typed inside an open client is lost on the way out of a tab, in the real window over
// the real backend: the document being written (title and body) is saved when another tab is
// chosen and when the client is closed; a note begun, a note being edited, the details form and
// a note begun on a file are there again when their tab comes back (the file's note also after
// the viewer's way back to the list), and gone once saved; closing the client, or the window over
// it, asks before what was typed and not saved goes with it; the session's description typed in
// the close, the types of work ticked and the minutes typed for them stay for the next close when
// the lawyer keeps working.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Key } from "selenium-webdriver";

import { closeFromWindowManager, closeWindow, findWindows } from "./helpers.mjs";
import { artifactsDir, ok, openWithOneClient, screenshotter, waitFor, waitGone, waitScript } from "./archives-helpers.mjs";
import { card, dropOnWindow, fill, press } from "./attachments-helpers.mjs";

const valueOf = (driver, css) =>
  driver.executeScript("const e = document.querySelector(arguments[0]); return e ? e.value : null", css);

describe("typed work kept across the tabs of a client", () => {
  const shots = artifactsDir("typed-work");
  const shot = screenshotter(shots);
  let driver;
  let stub = false;
  let archiveId;
  let docId;
  const csv = path.join(shots, "gastos.csv");

  before(async () => {
    fs.writeFileSync(csv, "fecha,concepto,importe\n2026-01-02,Sellos,12.50\n");
    ({ driver, stub, archiveId } = await openWithOneClient("Ana Ruiz Colón"));
  });
  after(() => closeWindow(driver));

  /** Chooses a tab of the open client and waits until it is shown. */
  async function tab(name) {
    await press(driver, `#archive-tab-panel-tab-${name}`);
    await waitFor(driver, `[data-archive-tab="${name}"]`);
  }

  /** Waits until the field holds `text`. */
  function holds(css, text) {
    return waitScript(driver, `${css} holding ${text}`,
      "const e = document.querySelector(arguments[0]); return e !== null && e.value === arguments[1];", [css, text]);
  }

  it("keeps a note begun while another tab is shown, and empties the composer once it is added", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await press(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    await fill(driver, 'textarea[name="note-composer"]', "Call the court on Monday");
    await tab("details");
    await tab("notes");
    await holds('textarea[name="note-composer"]', "Call the court on Monday");
    await shot(driver, "note-begun-kept");
    await press(driver, '[data-action="add-note"]');
    await waitFor(driver, "[data-note-body]", { text: /^Call the court on Monday$/ });
    await tab("details");
    await tab("notes");
    await holds('textarea[name="note-composer"]', "");
  });

  it("keeps a note being edited while another tab is shown, and saves it", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await press(driver, '[data-action="edit-note"]');
    await fill(driver, 'textarea[name="note-draft"]', "Call the court on Tuesday");
    await tab("documents");
    await tab("notes");
    await holds('textarea[name="note-draft"]', "Call the court on Tuesday");
    await press(driver, '[data-action="save-note"]');
    await waitFor(driver, "[data-note-body]", { text: /^Call the court on Tuesday$/ });
    const notes = await ok(driver, "list_notes", { archiveId, caseFilter: "all" });
    assert.deepEqual(notes.map((n) => n.body), ["Call the court on Tuesday"]);
  });

  it("keeps the details typed while another tab is shown", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await tab("details");
    await fill(driver, '[data-details-tab] input[name="reference"]', "EXP-2026-114");
    await tab("notes");
    await tab("details");
    await holds('[data-details-tab] input[name="reference"]', "EXP-2026-114");
    await press(driver, '[data-action="save-details"]');
    await waitFor(driver, '[data-details-tab] [role="status"]', { text: /Saved/ });
    assert.equal((await ok(driver, "get_archive", { id: archiveId })).archive.reference, "EXP-2026-114");
  });

  it("saves the document being written when another tab is chosen", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await tab("documents");
    await press(driver, '[data-action="new-document"]');
    await press(driver, '[data-template-card="builtin-services-en"]');
    await waitFor(driver, '[data-view="document-editor"] .doc-paper');
    docId = await (await waitFor(driver, "[data-document-id]")).getAttribute("data-document-id");
    await fill(driver, "[data-document-title]", "Services agreement, first draft");
    // Typed at the start of the body.
    const paper = await waitFor(driver, ".doc-paper .ProseMirror");
    await paper.click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).perform();
    await driver.actions().sendKeys("Typed before leaving. ").perform();
    await waitFor(driver, '[data-view="document-editor"][data-changed="true"]');
    await tab("notes");
    const stored = await ok(driver, "get_document", { id: docId });
    assert.equal(stored.title, "Services agreement, first draft");
    assert.ok(stored.body_json.includes("Typed before leaving."), "the body typed is stored");
    await tab("documents");
    await waitFor(driver, `[data-document-row="${docId}"]`, { text: /Services agreement, first draft/ });
  });

  it("keeps a note begun on a file across another tab and the viewer's way back, and saves it", async (t) => {
    if (stub) return t.skip("needs the real backend");
    // A dropped file shows the attachments tab.
    dropOnWindow([csv]);
    await waitFor(driver, card("gastos.csv"), { ms: 30000 });
    await press(driver, `${card("gastos.csv")} [data-action="open-attachment"]`);
    await press(driver, '[data-action="general-note"]');
    await fill(driver, 'textarea[name="annotation-body"]', "Stamps paid in cash");
    await tab("notes");
    await tab("attachments");
    await holds('textarea[name="annotation-body"]', "Stamps paid in cash");
    await shot(driver, "file-note-kept");
    await press(driver, "[data-viewer-bar] [data-back]");
    await waitFor(driver, "[data-attachments-tab]");
    await press(driver, `${card("gastos.csv")} [data-action="open-attachment"]`);
    await holds('textarea[name="annotation-body"]', "Stamps paid in cash");
    await press(driver, '[data-action="save-annotation"]');
    await waitFor(driver, "[data-annotation-body]", { text: /^Stamps paid in cash$/ });
    await waitGone(driver, "[data-pending-annotation]");
  });

  it("asks before a note begun goes with the closed client, and saves the document being written", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await tab("notes");
    await fill(driver, 'textarea[name="note-composer"]', "Ask for the stamped copy");
    await tab("documents");
    await press(driver, `[data-document-row="${docId}"] [data-action="open-document"]`);
    await waitFor(driver, '[data-view="document-editor"] .doc-paper');
    await fill(driver, "[data-document-title]", "Services agreement, second draft");
    // The window's own close asks the same before it goes on, and staying closes nothing.
    closeFromWindowManager(findWindows()[0]);
    await waitFor(driver, "[data-discard-prompt]", { text: /typed in this client and did not save/ });
    await press(driver, '[data-discard-prompt] [data-action="keep-editing"]');
    await waitGone(driver, "[data-discard-prompt]");
    assert.equal(await driver.executeScript("return document.querySelector('[data-close-dialog]')"), null);
    await press(driver, '[data-action="close-archive"]');
    await waitFor(driver, "[data-discard-prompt]", { text: /typed in this client and did not save/ });
    await shot(driver, "close-asks");
    await press(driver, '[data-discard-prompt] [data-action="keep-editing"]');
    await waitGone(driver, "[data-discard-prompt]");
    await tab("notes");
    await holds('textarea[name="note-composer"]', "Ask for the stamped copy");
    // The document was saved on the way out of its tab.
    assert.equal((await ok(driver, "get_document", { id: docId })).title, "Services agreement, second draft");

    await tab("documents");
    await press(driver, `[data-document-row="${docId}"] [data-action="open-document"]`);
    await fill(driver, "[data-document-title]", "Services agreement, third draft");
    await press(driver, '[data-action="close-archive"]');
    await press(driver, '[data-discard-prompt] [data-action="discard"]');
    await waitFor(driver, '[data-close-dialog="open"]');
    assert.equal((await ok(driver, "get_document", { id: docId })).title, "Services agreement, third draft");
    assert.equal(await valueOf(driver, "[data-document-title]"), "Services agreement, third draft");
  });

  it("keeps the session's description, ticked types and typed minutes when the lawyer keeps working, there again at the next close", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await waitFor(driver, '[data-close-dialog="open"]');
    await fill(driver, "[data-close-summary]", "Drafted the services agreement");
    await press(driver, '[data-close-option="drafting"] [data-action="select-type"]');
    await press(driver, '[data-close-option="consultation"] [data-action="select-type"]');
    await fill(driver, '[data-close-line="drafting"] [data-minutes]', "45");
    await press(driver, '[data-close-dialog] [data-action="keep-working"]');
    await waitGone(driver, "[data-close-dialog]");
    assert.equal(await driver.executeScript("return document.querySelector('[data-discard-prompt]')"), null);
    // The note begun is still typed and not saved: the close asks about it, not about the description.
    await press(driver, '[data-action="close-archive"]');
    await press(driver, '[data-discard-prompt] [data-action="discard"]');
    await waitFor(driver, '[data-close-dialog="open"]');
    await holds("[data-close-summary]", "Drafted the services agreement");
    await holds('[data-close-line="drafting"] [data-minutes]', "45");
    await waitFor(driver, '[data-close-line="consultation"] [data-minutes]');
    assert.equal(await driver.executeScript(
      "return document.querySelector('[data-close-option=\"drafting\"]').getAttribute('data-selected')"), "true");
  });
});
