// A day's work inside a client by keyboard only, in the real window: opening the client, a new
// document from a template, exporting it, leaving the editor, attaching a file, opening it in
// the viewer and leaving the viewer. After each step focus is on a control or a heading of what
// is shown, never on the page itself (where the next Tab would start over from the window's top).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { closeWindow } from "./helpers.mjs";
import { openWithOneClient, waitFor } from "./archives-helpers.mjs";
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

    await enterOn(driver, '[data-attachment="escrito.pdf"] [data-action="open-attachment"]');
    await waitFor(driver, "[data-attachment-viewer]");
    await focusIn(driver, "viewer opened", "[data-attachment-viewer]");
    await enterOn(driver, "[data-attachment-viewer] [data-back]");
    await waitFor(driver, "[data-attachments-tab]");
    await focusIn(driver, "viewer left", '[role="tabpanel"][data-archive-tab="attachments"]');
  });
});
