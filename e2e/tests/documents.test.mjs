// Documents in the real window, over the real backend: a document started from a built-in
// template with its fields filled, a field filled in the panel and saved with Ctrl+S, reopened,
// its two versions, saved as a template and found in the settings; the value remembered for the
// client offered in its next document; and unsaved edits saved when the window is closed.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Key } from "selenium-webdriver";

import { closeFromWindowManager, closeWindow, findWindows } from "./helpers.mjs";
import {
  artifactsDir,
  click,
  clickLabelled,
  ok,
  openPrepared,
  screenshotter,
  typeInto,
  waitFor,
  waitGone,
  waitScript,
  waitWindowGone,
} from "./archives-helpers.mjs";

/** The value of a field of the stored body, by key (the first such field). */
function storedField(doc, key) {
  let found = null;
  const walk = (node) => {
    if (found !== null) return;
    if (node.type === "placeholder" && node.attrs?.key === key) found = node.attrs.value;
    for (const child of node.content ?? []) walk(child);
  };
  walk(JSON.parse(doc.body_json));
  return found;
}

const inputValue = (driver, css) =>
  driver.executeScript("const e = document.querySelector(arguments[0]); return e ? e.value : null", css);

describe("documents in the real window", () => {
  const shot = screenshotter(artifactsDir("documents"));
  let driver;
  let stub = false;
  let archiveId;
  let firstDocId;
  const client = "Ana Ruiz Colón";
  const title = `Legal services agreement — ${client}`;

  before(async () => {
    ({ driver, stub } = await openPrepared());
  });
  after(() => closeWindow(driver));

  async function openDocumentsTab() {
    await clickLabelled(driver, "Documents", '[data-view="archive"]', "tab");
    await waitFor(driver, "[data-documents-tab]");
  }

  it("creates a document from a built-in template with the client's name filled in", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await waitFor(driver, '[data-view="home"]');
    await click(driver, '[data-action="new-archive"]');
    await click(driver, '[data-kind-choice="person"]');
    await typeInto(driver, '[data-new-archive] input[name="display_name"]', client);
    await click(driver, '[data-action="create-archive"]');
    await waitGone(driver, "[data-new-archive]");
    await waitFor(driver, "[data-session-running]");
    archiveId = (await ok(driver, "current_session")).session.archive_id;

    await openDocumentsTab();
    await click(driver, '[data-action="new-document"]');
    await click(driver, '[data-template-card="builtin-services-en"]');
    await waitFor(driver, '[data-view="document-editor"]');
    assert.equal(await inputValue(driver, "[data-document-title]"), title);
    await waitFor(driver, '.doc-paper [data-field="client.name"]', { text: new RegExp(`^${client}$`) });
    await waitFor(driver, '.doc-paper [data-field="lawyer.full_name"]', { text: /^Lucía Ortega$/ });
    firstDocId = await (await waitFor(driver, "[data-document-id]")).getAttribute("data-document-id");
    const stored = await ok(driver, "get_document", { id: firstDocId });
    assert.equal(stored.template_ref, "builtin:services-en");
    assert.equal(stored.revision_count, 1);
    await shot(driver, "created-from-template");
  });

  it("fills a field in the panel and saves it with Ctrl+S", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await typeInto(driver, '[data-field-input="custom.city"]', "Ponce");
    await waitFor(driver, '.doc-paper [data-field="custom.city"].field-filled', { text: /^Ponce$/ });
    await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
    await waitFor(driver, '[data-document-msg="success"]', { text: /^Document saved\.$/ });
    await waitFor(driver, '[data-action="document-save"]', { text: /^Saved ✓$/ });
    const stored = await ok(driver, "get_document", { id: firstDocId });
    assert.equal(storedField(stored, "custom.city"), "Ponce");
    assert.equal(stored.revision_count, 2);
    await shot(driver, "saved-with-ctrl-s");
  });

  it("goes back to the list, reopens the document and finds the text", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, '[data-action="document-back"]');
    await waitFor(driver, `[data-document-row="${firstDocId}"]`, { text: /Legal services agreement/ });
    await click(driver, `[data-document-row="${firstDocId}"] [data-action="open-document"]`);
    await waitFor(driver, '.doc-paper [data-field="custom.city"]', { text: /^Ponce$/ });
    // Opening and leaving an unchanged document writes nothing.
    await waitFor(driver, '[data-action="document-save"]', { text: /^Saved ✓$/ });
  });

  it("shows the two versions in the versions dialog", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, 'button[title="Document versions"]');
    await waitFor(driver, '[data-dialog="document-versions"] [data-version="1"]');
    const versions = await driver.executeScript(
      "return [...document.querySelectorAll('[data-dialog=\"document-versions\"] [data-version]')].map((b) => b.dataset.version)");
    assert.deepEqual(versions, ["2", "1"]);
    await waitFor(driver, '[data-dialog="document-versions"] .doc-paper [data-field="custom.city"]', { text: /^Ponce$/ });
    await shot(driver, "versions");
    await clickLabelled(driver, "Close", '[data-dialog="document-versions"]');
    await waitGone(driver, '[data-dialog="document-versions"]');
  });

  it("saves the document as a template without the client's data", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, 'button[title="Save as template"]');
    await typeInto(driver, '[data-dialog="save-as-template"] input[name="template-name"]', "Ortega services");
    await click(driver, '[data-action="save-template"]');
    await waitFor(driver, '[data-dialog="save-as-template"]', { text: /Template saved\./ });
    await waitGone(driver, '[data-dialog="save-as-template"]');
    const templates = await ok(driver, "list_templates");
    assert.deepEqual(templates.map((tpl) => [tpl.name, tpl.locale]), [["Ortega services", "en"]]);
    assert.ok(!templates[0].body_json.includes("Ponce"), "no client data in the template");
    assert.ok(!templates[0].body_json.includes(client), "no client name in the template");
  });

  it("finds the template in the settings once the archive is closed", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, '[data-action="document-back"]');
    await waitFor(driver, "[data-documents-list]");
    await click(driver, '[data-action="close-archive"]');
    await waitFor(driver, '[data-close-dialog="open"] [data-option-amount]');
    await click(driver, '[data-close-option="consultation"] [data-action="close-type"]');
    await waitGone(driver, "[data-close-dialog]");
    await waitFor(driver, '[data-view="home"]');
    await clickLabelled(driver, "Settings", "header");
    await waitFor(driver, '[data-settings-section="templates"] [data-own-template]', { text: /Ortega services/ });
    await waitFor(driver, '[data-settings-section="defaults"] [data-default-row="custom.city"]');
    await shot(driver, "settings-templates");
  });

  it("offers the remembered value in the client's next document, and saves unsaved edits when the window closes", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, "header button");
    await click(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    await openDocumentsTab();
    // In Spanish: the picker offers the Spanish built-ins, and the English template only when
    // the other language is asked for.
    await clickLabelled(driver, "ES", "header");
    await waitFor(driver, '[data-action="new-document"]', { text: /^Nuevo documento$/ });
    await click(driver, '[data-action="new-document"]');
    await waitFor(driver, '[data-template-card="builtin-services-es"]', { text: /Contrato de servicios profesionales/ });
    assert.equal(await driver.executeScript("return document.querySelector('[data-template-card^=\"own-\"]')"), null);
    await click(driver, '[data-check="other-language"]');
    await waitFor(driver, '[data-template-card^="own-"]', { text: /Ortega services[\s\S]*EN/ });
    await shot(driver, "picker-spanish");
    await click(driver, '[data-template-card="builtin-services-es"]');
    await waitFor(driver, '[data-view="document-editor"]');
    assert.equal(await inputValue(driver, "[data-document-title]"), `Contrato de servicios profesionales — ${client}`);
    const docId = await (await waitFor(driver, "[data-document-id]")).getAttribute("data-document-id");
    assert.notEqual(docId, firstDocId);
    await waitScript(driver, "the remembered city offered",
      "const e = document.querySelector('[data-field-input=\"custom.city\"]'); return e && e.value === 'Ponce';");
    await typeInto(driver, '[data-field-input="custom.matter"]', "Custodia de menores");
    await shot(driver, "unsaved-edit");

    const [window] = findWindows();
    closeFromWindowManager(window);
    await waitFor(driver, '[data-close-dialog="open"] [data-option-amount]', { ms: 15000 });
    const stored = await ok(driver, "get_document", { id: docId });
    assert.equal(storedField(stored, "custom.matter"), "Custodia de menores");
    await click(driver, '[data-close-option="consultation"] [data-action="close-type"]');
    await waitWindowGone();
  });
});
