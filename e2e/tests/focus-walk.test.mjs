// A day's work inside a client by keyboard only, in the real window: opening the client, a note
// edited in place and left by Escape, a new document from a template, exporting it, leaving the
// editor, attaching a file (and the same file again, which asks), opening it in the viewer and
// leaving the viewer. After each step focus is on a control or a heading of what is shown, never
// on the page itself (where the next Tab would start over from the window's top); a question
// answered gives focus back to what asked it, and to an edited text at its caret.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Key } from "selenium-webdriver";

import { closeWindow } from "./helpers.mjs";
import { openWithOneClient, waitFor, waitGone } from "./archives-helpers.mjs";
import { enterOn, focusIn, watchFocusDrops } from "./accessibility-helpers.mjs";
import { chooseInOpenDialog, chooseInSaveDialog, makePdf } from "./attachments-helpers.mjs";

describe("a keyboard walk through a client", () => {
  const files = path.join(process.env.E2E_WORK ?? fs.mkdtempSync("/tmp/pendrel-walk-"), "walk");
  let driver;
  let stub = false;
  let archiveId;

  before(async () => {
    fs.mkdirSync(files, { recursive: true });
    fs.writeFileSync(path.join(files, "escrito.pdf"), makePdf(["Primera pagina", "Segunda pagina"]));
    ({ driver, stub, archiveId } = await openWithOneClient("Ana Ruiz Colón"));
  });
  after(() => closeWindow(driver));

  it("never leaves focus on the page", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await watchFocusDrops(driver);
    await enterOn(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    await focusIn(driver, "client opened", '[data-view="archive"]');

    // A note, then edited in place: Escape asks about the change, and keeping on editing goes
    // back into the text at the caret; a second Escape and "Discard" leave the note as it was.
    const keys = (...sent) => driver.actions().sendKeys(...sent).perform();
    await driver.executeScript("document.querySelector('textarea[name=\"note-composer\"]').focus()");
    await keys("Llamó el juzgado");
    await enterOn(driver, '[data-action="add-note"]');
    await waitFor(driver, "[data-note-body]", { text: /Llamó el juzgado/ });
    await enterOn(driver, '[data-action="edit-note"]');
    assert.equal(await focusIn(driver, "note being edited", "[data-note]"), "textarea");
    await keys(Key.END, " hoy");
    await driver.executeScript("document.activeElement.setSelectionRange(5, 5)");
    await keys(Key.ESCAPE);
    await waitFor(driver, "[data-discard-prompt]");
    assert.equal(await focusIn(driver, "the question of Escape", "[data-discard-prompt]"), "button[keep-editing]");
    await keys(Key.ENTER);
    await waitGone(driver, "[data-discard-prompt]");
    assert.equal(await focusIn(driver, "kept on editing", "[data-note]"), "textarea");
    assert.deepEqual(
      await driver.executeScript("const a = document.activeElement; return [a.name, a.selectionStart, a.selectionEnd]"),
      ["note-draft", 5, 5],
    );
    await keys(Key.ESCAPE);
    await enterOn(driver, '[data-discard-prompt] [data-action="discard"]');
    await waitGone(driver, 'textarea[name="note-draft"]');
    assert.equal(await focusIn(driver, "note edit given up", "[data-note]"), "button[edit-note]");

    await enterOn(driver, "#archive-tab-panel-tab-documents");
    await enterOn(driver, '[data-action="new-document"]');
    await focusIn(driver, "template picker", '[data-dialog="template-picker"]');
    await enterOn(driver, '[data-template-card="builtin-services-en"]');
    await waitFor(driver, '[data-view="document-editor"] .doc-paper');
    assert.equal(await focusIn(driver, "editor opened", '[data-view="document-editor"]'), "input");

    const exported = path.join(files, "servicios.pdf");
    await enterOn(driver, '[data-action="export-pdf"]');
    await chooseInSaveDialog(exported, () => fs.existsSync(exported));
    await waitFor(driver, "[data-document-msg]");
    assert.equal(await focusIn(driver, "exported", '[data-view="document-editor"]'), "button[export-pdf]");

    await enterOn(driver, '[data-action="document-back"]');
    await waitFor(driver, "[data-documents-list]");
    await focusIn(driver, "editor left", '[role="tabpanel"][data-archive-tab="documents"]');

    await enterOn(driver, "#archive-tab-panel-tab-attachments");
    await enterOn(driver, '[data-action="attach-files"]');
    await chooseInOpenDialog(path.join(files, "escrito.pdf"), () =>
      driver.executeScript("return document.querySelector('[data-attachment=\"escrito.pdf\"]') !== null"),
    );
    await focusIn(driver, "file attached", "[data-attachments-tab]");
    // The same file again: the question about its name gives focus back to the button that asked.
    await enterOn(driver, '[data-action="attach-files"]');
    await chooseInOpenDialog(path.join(files, "escrito.pdf"), () =>
      driver.executeScript("return document.querySelector('[data-duplicate-dialog]') !== null"),
    );
    await focusIn(driver, "duplicate question", "[data-duplicate-dialog]");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitGone(driver, "[data-duplicate-dialog]");
    assert.equal(await focusIn(driver, "duplicate question answered", "[data-attachments-tab]"), "button[attach-files]");

    await enterOn(driver, '[data-attachment="escrito.pdf"] [data-action="open-attachment"]');
    await waitFor(driver, "[data-attachment-viewer]");
    await focusIn(driver, "viewer opened", "[data-attachment-viewer]");
    await enterOn(driver, "[data-attachment-viewer] [data-back]");
    await waitFor(driver, "[data-attachments-tab]");
    await focusIn(driver, "viewer left", '[role="tabpanel"][data-archive-tab="attachments"]');
  });
});
