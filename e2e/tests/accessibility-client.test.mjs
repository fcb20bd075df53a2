// Accessibility of an open client in the real window: each tab (in Spanish and in English), the
// top bar's buttons that cannot act and the note a press on one shows, the template picker, the
// document editor and the close-session dialog with no axe-core violation of any impact; the
// tabs and the editor's toolbar are one Tab stop each; every field of the tabs and the editor shows
// where focus is; the dialogs are walked by keyboard. An attachment's text preview, the notes
// edited in place (a note, a note on a file) with the question their Escape asks, and the
// question about a file dropped again are judged in both languages too.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Key } from "selenium-webdriver";

import { closeWindow } from "./helpers.mjs";
import {
  artifactsDir,
  click,
  clickLabelled,
  openWithOneClient,
  screenshotter,
  typeInto,
  waitFor,
  waitGone,
  waitScript,
} from "./archives-helpers.mjs";
import { auditor, chooseLanguage, unmarkedFields, walkDialog } from "./accessibility-helpers.mjs";
import { card, dropOnWindow } from "./attachments-helpers.mjs";

describe("accessibility of an open client", () => {
  const shot = screenshotter(artifactsDir("accessibility"));
  const { audit, check } = auditor();
  let driver;
  let stub = false;
  let archiveId;

  before(async () => {
    ({ driver, stub, archiveId } = await openWithOneClient("Ana Ruiz Colón"));
  });
  after(() => closeWindow(driver));

  it("an open client: its tabs, the template picker, the editor and the close dialog", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    await waitScript(driver, "focus on the client's heading", "return document.activeElement?.tagName === 'H1'");
    for (const lang of ["es", "en"]) {
      await chooseLanguage(driver, lang);
      for (const tab of ["notes", "documents", "attachments", "research", "details", "history"]) {
        await click(driver, `#archive-tab-panel-tab-${tab}`);
        await waitFor(driver, `[role="tabpanel"][data-archive-tab="${tab}"]`);
        await audit(driver, `client ${tab} (${lang})`);
      }
    }
    // Every field of the client's screens shows where focus is.
    let tried = 0;
    for (const tab of ["notes", "documents", "attachments", "research", "details"]) {
      await click(driver, `#archive-tab-panel-tab-${tab}`);
      const panel = `[role="tabpanel"][data-archive-tab="${tab}"]`;
      await waitFor(driver, panel);
      const { count, unmarked } = await unmarkedFields(driver, panel);
      tried += count;
      assert.deepEqual(unmarked, [], `fields of the ${tab} tab without a focus mark`);
    }
    assert.ok(tried > 5, `only ${tried} fields in the client's tabs`);
    // The top bar's buttons cannot act while the client is open: they look it (not busy), and a
    // press says why under the bar.
    const look = await driver.executeScript(`
      const button = [...document.querySelectorAll("header button")].find((b) => b.textContent.trim() === "Settings");
      return { cursor: getComputedStyle(button).cursor, unavailable: button.getAttribute("aria-disabled") };`);
    assert.deepEqual(look, { cursor: "not-allowed", unavailable: "true" });
    await clickLabelled(driver, "Settings", "header");
    await waitFor(driver, "header [data-bar-note]", { text: /^Close the open archive first$/ });
    assert.ok(await waitFor(driver, "[data-session-running]"));
    await audit(driver, "the top bar's note (en)");

    // The tabs are one Tab stop: the arrow keys choose the next tab.
    const notes = await waitFor(driver, "#archive-tab-panel-tab-notes");
    await notes.click();
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    await waitFor(driver, '[role="tabpanel"][data-archive-tab="documents"]');
    assert.equal(await driver.executeScript("return document.activeElement?.id"), "archive-tab-panel-tab-documents");

    await walkDialog(driver, '[data-action="new-document"]', "[data-template-card]", audit, "template picker (en)");
    await click(driver, '[data-action="new-document"]');
    await click(driver, '[data-template-card="builtin-services-en"]');
    await waitFor(driver, '[data-view="document-editor"]');
    await waitFor(driver, ".doc-paper [data-field]");
    const editor = await driver.executeScript(`
      const area = document.querySelector('.doc-paper [role="textbox"]');
      const bar = document.querySelector('[role="toolbar"]');
      return {
        name: area?.getAttribute("aria-label") ?? "",
        title: document.querySelector("[data-document-title]").value,
        stops: [...bar.querySelectorAll("button, select, input")].filter((e) => !e.disabled && e.tabIndex >= 0).length,
      };`);
    assert.equal(editor.name, editor.title, "the editing area is named by the document's title");
    assert.equal(editor.stops, 1, "the toolbar is one Tab stop");
    const editorFields = await unmarkedFields(driver, '[data-view="document-editor"]');
    assert.ok(editorFields.count >= 1, "the editor's title is a field");
    assert.deepEqual(editorFields.unmarked, [], "fields of the document editor without a focus mark");
    await audit(driver, "document editor (en)");
    await shot(driver, "editor");

    await click(driver, '[data-action="document-back"]');
    // The archive's full header comes back with the list: its close button is a new element.
    await waitFor(driver, "[data-documents-list]");
    await walkDialog(driver, '[data-action="close-archive"]', '[role="dialog"] [data-action="select-type"]', audit, "close session dialog (en)");
    check();
  });

  it("an attachment's text preview, the notes edited in place and their questions, in both languages", async (t) => {
    if (stub) return t.skip("needs the real backend");
    const judged = auditor();
    const files = path.join(process.env.E2E_WORK ?? fs.mkdtempSync("/tmp/pendrel-a11y-"), "a11y-files");
    fs.mkdirSync(files, { recursive: true });
    const text = path.join(files, "acta larga.txt");
    fs.writeFileSync(text, Array.from({ length: 400 }, (_, i) => `Línea ${i + 1} del acta de la audiencia.`).join("\n"));
    await waitFor(driver, "[data-session-running]");
    dropOnWindow([text]);
    await waitFor(driver, card("acta larga.txt"), { ms: 20000 });
    // The same file again: the question about names already there. A drop presses nothing: once
    // answered, focus goes back where it was (moved on from the tab pressed last).
    await click(driver, "#archive-tab-panel-tab-attachments");
    await driver.executeScript("document.querySelector('[data-action=\"attach-files\"]').focus()");
    dropOnWindow([text]);
    await waitFor(driver, "[data-duplicate-dialog]");
    await judged.audit(driver, "duplicate-file question (en)");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitGone(driver, "[data-duplicate-dialog]");
    await waitScript(driver, "focus back where it was before the drop",
      "return document.activeElement?.getAttribute('data-action') === 'attach-files'");

    // A note to edit in place.
    await click(driver, "#archive-tab-panel-tab-notes");
    await typeInto(driver, 'textarea[name="note-composer"]', "Llamó el juzgado");
    await click(driver, '[data-action="add-note"]');
    await waitFor(driver, "[data-note-body]", { text: /Llamó el juzgado/ });

    const escapeAsks = async (field, screen) => {
      await driver.executeScript("document.querySelector(arguments[0]).focus()", field);
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(driver, "[data-discard-prompt]");
      await judged.audit(driver, `${screen}: the question of its Escape`);
      await driver.actions().sendKeys(Key.ENTER).perform();
      await waitGone(driver, "[data-discard-prompt]");
    };
    for (const lang of ["es", "en"]) {
      await chooseLanguage(driver, lang);
      await click(driver, "#archive-tab-panel-tab-notes");
      await click(driver, '[data-action="edit-note"]');
      await typeInto(driver, 'textarea[name="note-draft"]', ` editado (${lang})`);
      await judged.audit(driver, `a note edited in place (${lang})`);
      await escapeAsks('textarea[name="note-draft"]', `a note edited in place (${lang})`);
      await click(driver, '[data-action="cancel-note-edit"]');
      await click(driver, '[data-action="discard"]');
      await waitGone(driver, 'textarea[name="note-draft"]');

      await click(driver, "#archive-tab-panel-tab-attachments");
      await click(driver, `${card("acta larga.txt")} [data-action="open-attachment"]`);
      await waitFor(driver, '[data-preview="text"]');
      await judged.audit(driver, `attachment text preview (${lang})`);
      // The preview scrolls by keys once Tab has reached it.
      await driver.executeScript("document.querySelector('[data-preview=\"text\"] [role=\"region\"]').focus()");
      await driver.actions().sendKeys(Key.PAGE_DOWN).perform();
      await waitScript(driver, "the preview scrolled by a key",
        "return document.querySelector('[data-preview=\"text\"] [role=\"region\"]').scrollTop > 0");
      await click(driver, '[data-action="general-note"]');
      await typeInto(driver, 'textarea[name="annotation-body"]', "Firmada");
      await judged.audit(driver, `a new note on a file (${lang})`);
      await escapeAsks('textarea[name="annotation-body"]', `a new note on a file (${lang})`);
      await click(driver, '[data-action="save-annotation"]');
      await waitFor(driver, "[data-annotation-body]", { text: /^Firmada$/ });
      await click(driver, '[data-action="edit-annotation"]');
      await typeInto(driver, 'textarea[name="annotation-edit"]', "Firmada y sellada");
      await judged.audit(driver, `a note on a file edited in place (${lang})`);
      await escapeAsks('textarea[name="annotation-edit"]', `a note on a file edited in place (${lang})`);
      await click(driver, '[data-action="cancel-edit"]');
      await click(driver, '[data-action="discard"]');
      await waitGone(driver, 'textarea[name="annotation-edit"]');
      await click(driver, "[data-attachment-viewer] [data-back]");
      await waitFor(driver, "[data-attachments-tab]");
    }
    judged.check();
  });
});
