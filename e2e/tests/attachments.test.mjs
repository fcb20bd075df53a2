// Attachments in the real window, over the real backend: files made by the test are attached
// through the native open dialog and by a drop on the window (with the duplicate-names
// question), opened in the viewer (PDF pages, the image, the video playing and seeking, the
// Word and CSV previews), annotated (a region on the PDF's second page, a moment of the video),
// a note edited with its versions and one deleted, and a decrypted copy saved and compared.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { closeWindow } from "./helpers.mjs";
import {
  artifactsDir,
  clickLabelled,
  makePng,
  ok,
  openWithOneClient,
  screenshotter,
  textOf,
  waitFor,
  waitGone,
  waitScript,
} from "./archives-helpers.mjs";
import {
  card,
  chooseInOpenDialog,
  chooseInSaveDialog,
  dragAcross,
  dropOnWindow,
  fill,
  makeDocx,
  makePdf,
  makeWebm,
  press,
  shown,
} from "./attachments-helpers.mjs";

describe("attachments in the real window", () => {
  const shots = artifactsDir("attachments");
  const shot = screenshotter(shots);
  const files = path.join(process.env.E2E_WORK ?? fs.mkdtempSync("/tmp/pendrel-att-"), "fixtures");
  const fixture = (name) => path.join(files, name);
  let driver;
  let stub = false;
  let archiveId;

  const names = {
    pdf: "demanda-2-paginas.pdf",
    png: "foto-danos.png",
    webm: "declaracion.webm",
    docx: "contrato.docx",
    // dropped, not typed: a name beyond ASCII
    csv: "gastos del año (1).csv",
  };

  before(async () => {
    fs.mkdirSync(files, { recursive: true });
    fs.writeFileSync(fixture(names.pdf), makePdf(["Page one", "Second page"]));
    fs.writeFileSync(fixture(names.png), makePng(240, 160, (x, y) => [x, y, (x * y) % 256]));
    makeWebm(fixture(names.webm));
    fs.writeFileSync(fixture(names.docx), makeDocx());
    fs.writeFileSync(fixture(names.csv), "fecha,concepto,importe\n2026-01-02,Sellos,12.50\n2026-01-09,Copias,3.00\n");

    ({ driver, stub, archiveId } = await openWithOneClient("Marta Rivera Colón"));
    if (!stub) console.log(`attachment screenshots: ${shots}`);
  });
  after(() => closeWindow(driver));

  it("attaches files through the open dialog, and more by a drop that asks about a repeated name", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await press(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    await clickLabelled(driver, "Attachments", '[data-view="archive"]', "tab");
    await waitFor(driver, "[data-attachments-tab]", { text: /No attachments yet/ });

    for (const name of [names.pdf, names.png, names.webm, names.docx]) {
      await press(driver, '[data-action="attach-files"]');
      await chooseInOpenDialog(fixture(name), () => shown(driver, card(name)));
      await waitFor(driver, '[data-attachments-msg="success"]', { text: /^1 file attached\.$/ });
    }
    await shot(driver, "four-attached");

    // The image again and the table, dropped: the image's name is there already.
    dropOnWindow([fixture(names.png), fixture(names.csv)]);
    await waitFor(driver, "[data-duplicate-dialog]", { text: /A file with this name is already in General/ });
    await waitFor(driver, `[data-duplicate="${names.png}"]`);
    await shot(driver, "duplicate-question");
    await press(driver, '[data-action="duplicates-skip"]');
    await waitGone(driver, "[data-duplicate-dialog]");
    await waitFor(driver, card(names.csv), { ms: 20000 });
    await waitFor(driver, '[data-drop-message] [role="status"]', { text: /^1 file attached\.$/ });

    const listed = await ok(driver, "list_attachments", { archiveId, caseFilter: "all" });
    assert.deepEqual(listed.map((a) => a.filename).sort(), [names.csv, names.docx, names.pdf, names.webm, names.png].sort());
    assert.deepEqual(Object.fromEntries(listed.map((a) => [a.filename, a.kind])), {
      [names.pdf]: "pdf", [names.png]: "image", [names.webm]: "video", [names.docx]: "other", [names.csv]: "other",
    });
    // The card of the image shows the image itself through the vault.
    await waitScript(driver, "the image card shows the picture",
      "const img = document.querySelector(arguments[0] + ' img'); return img && img.complete && img.naturalWidth === 240;",
      [card(names.png)], 15000);
    await shot(driver, "all-attached");
  });

  it("plays and seeks the video, pins a note to a moment, and deletes it", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await press(driver, `${card(names.webm)} [data-action="open-attachment"]`);
    await waitScript(driver, "the video from the media server",
      "const v = document.querySelector('[data-viewer-video]'); return v && v.src.startsWith('http://127.0.0.1:') && v.readyState >= 1 && v.duration > 2;",
      [], 20000);
    const played = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const v = document.querySelector('[data-viewer-video]');
      v.muted = true;
      // Until the playing video has moved on (a loaded machine may take a while to start it).
      v.play().then(() => {
        const moved = () => {
          if (v.currentTime <= 0) return;
          clearTimeout(timer);
          v.removeEventListener('timeupdate', moved);
          v.pause();
          done({ ok: true, t: v.currentTime });
        };
        const timer = setTimeout(() => { v.removeEventListener('timeupdate', moved); v.pause(); done({ ok: false, t: v.currentTime }); }, 20000);
        v.addEventListener('timeupdate', moved);
        moved();
      }, (e) => done({ ok: false, error: String(e) }));`);
    assert.ok(played.ok && played.t > 0, `the video plays: ${JSON.stringify(played)}`);
    const seeked = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const v = document.querySelector('[data-viewer-video]');
      const timer = setTimeout(() => done({ ok: false, t: v.currentTime }), 10000);
      v.addEventListener('seeked', () => { clearTimeout(timer); done({ ok: true, t: v.currentTime }); }, { once: true });
      v.currentTime = 2.34;`);
    assert.ok(seeked.ok && Math.abs(seeked.t - 2.34) < 0.2, `the video seeks: ${JSON.stringify(seeked)}`);
    await waitFor(driver, "[data-note-at-time]", { text: /^Note at 00:02$/ });
    await shot(driver, "video-seeked");

    await press(driver, "[data-note-at-time]");
    await waitFor(driver, "[data-pending-annotation]", { text: /New note · At 00:02/ });
    await fill(driver, 'textarea[name="annotation-body"]', "Aquí el testigo duda");
    await press(driver, '[data-action="save-annotation"]');
    await waitFor(driver, '[data-moment="1"]', { text: /^1 · 00:02$/ });
    const videoId = (await ok(driver, "list_attachments", { archiveId, caseFilter: "all" })).find((a) => a.filename === names.webm).id;
    const [moment] = await ok(driver, "list_annotations", { attachmentId: videoId });
    assert.deepEqual(moment.anchor, { type: "time", t: 2.3 });
    // choosing the chip moves the player to the moment
    await driver.executeScript("document.querySelector('[data-viewer-video]').currentTime = 0.5");
    await press(driver, '[data-moment="1"]');
    await waitScript(driver, "the player at the moment",
      "return Math.abs(document.querySelector('[data-viewer-video]').currentTime - 2.3) < 0.2", [], 10000);
    await shot(driver, "video-moment-note");

    await press(driver, '[data-annotation="1"] [data-action="delete-annotation"]');
    await press(driver, '[data-annotation="1"] [data-action="confirm-delete-annotation"]');
    await waitGone(driver, '[data-annotation="1"]');
    await waitFor(driver, "[data-annotations-panel]", { text: /No notes on this file yet\./ });
    assert.deepEqual(await ok(driver, "list_annotations", { attachmentId: videoId }), []);
    await press(driver, "[data-back]");
  });

  it("shows the PDF's second page and takes a region note there, then edits it and lists its versions", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await press(driver, `${card(names.pdf)} [data-action="open-attachment"]`);
    await waitFor(driver, '[data-pdf-pages="2"]', { ms: 20000 });
    await driver.executeScript("document.getElementById('pdf-page-2').scrollIntoView({ block: 'start' })");
    await waitFor(driver, '#pdf-page-2[data-page-drawn="1"]', { ms: 20000 });
    // The page was painted: the canvas holds more than white.
    const inked = await driver.executeScript(`
      const canvas = document.querySelector('#pdf-page-2 canvas');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let dark = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] < 128 || data[i + 2] < 128) dark++;
      return dark;`);
    assert.ok(inked > 100, `page 2 was drawn (${inked} dark pixels)`);
    await shot(driver, "pdf-page-2");

    // Drag over the second page's layer, from 20% / 30% to 60% / 50% of it.
    const layer = await waitFor(driver, "#pdf-page-2 [data-region-layer]");
    await dragAcross(driver, layer, [0.2, 0.3], [0.6, 0.5]);
    await waitFor(driver, "[data-pending-annotation]", { text: /New note · Page 2/ });
    await fill(driver, 'textarea[name="annotation-body"]', "Firma ilegible <b>aquí</b>");
    await press(driver, '[data-action="save-annotation"]');
    await waitFor(driver, '[data-annotation="1"]', { text: /Page 2[\s\S]*Firma ilegible <b>aquí<\/b>/ });
    await waitFor(driver, '#pdf-page-2 [data-marker="1"]');
    const pdfId = (await ok(driver, "list_attachments", { archiveId, caseFilter: "all" })).find((a) => a.filename === names.pdf).id;
    const [annotation] = await ok(driver, "list_annotations", { attachmentId: pdfId });
    assert.equal(annotation.anchor.type, "pdf");
    assert.equal(annotation.anchor.page, 2);
    assert.ok(Math.abs(annotation.anchor.x - 0.2) < 0.03 && Math.abs(annotation.anchor.y - 0.3) < 0.03, JSON.stringify(annotation.anchor));
    assert.ok(Math.abs(annotation.anchor.w - 0.4) < 0.03 && Math.abs(annotation.anchor.h - 0.2) < 0.03, JSON.stringify(annotation.anchor));
    await shot(driver, "pdf-region-note");

    await press(driver, '[data-annotation="1"] [data-action="edit-annotation"]');
    await fill(driver, 'textarea[name="annotation-edit"]', "Firma ilegible: pedir el original");
    await press(driver, '[data-annotation="1"] [data-action="save-edit"]');
    await press(driver, '[data-annotation="1"] [data-action="annotation-versions"]', { text: /^2 versions$/ });
    await waitFor(driver, "[data-annotation-versions]", { text: /Version 1[\s\S]*Firma ilegible <b>aquí<\/b>[\s\S]*Version 2[\s\S]*pedir el original/ });
    await shot(driver, "pdf-note-versions");
    await press(driver, "[data-back]");
  });

  it("shows the image with a region note drawn on it", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await press(driver, `${card(names.png)} [data-action="open-attachment"]`);
    await waitScript(driver, "the image shows",
      "const img = document.querySelector('[data-viewer-image]'); return img && img.complete && img.naturalWidth === 240;", [], 15000);
    const layer = await waitFor(driver, "[data-region-layer]");
    await dragAcross(driver, layer, [0.25, 0.25], [0.75, 0.75]);
    await fill(driver, 'textarea[name="annotation-body"]', "Golpe en la puerta");
    await press(driver, '[data-action="save-annotation"]');
    await waitFor(driver, '[data-annotation="1"]', { text: /Marked area/ });
    await waitFor(driver, '[data-marker="1"]');
    await shot(driver, "image-region-note");
    await press(driver, "[data-back]");
  });

  it("shows the Word document and the table as previews", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await press(driver, `${card(names.docx)} [data-action="open-attachment"]`);
    await waitFor(driver, '[data-preview="document"]', { text: /Contrato de arrendamiento[\s\S]*Las partes acuerdan lo siguiente/ });
    await shot(driver, "docx-preview");
    await press(driver, "[data-back]");
    await press(driver, `${card(names.csv)} [data-action="open-attachment"]`);
    await waitFor(driver, "[data-preview-info]", { text: /^3 rows · separator “,”/ });
    await waitFor(driver, "[data-preview-table] tbody", { text: /Sellos[\s\S]*Copias/ });
    await shot(driver, "csv-preview");
    await press(driver, "[data-back]");
  });

  it("saves a decrypted copy of the PDF with the very same bytes", async (t) => {
    if (stub) return t.skip("needs the real backend");
    const target = path.join(files, "copia-guardada.pdf");
    fs.rmSync(target, { force: true });
    await press(driver, `${card(names.pdf)} [data-action="open-attachment"]`);
    await waitFor(driver, '#pdf-page-1[data-page-drawn="1"]', { ms: 20000 });
    await press(driver, '[data-action="save-copy"]');
    await chooseInSaveDialog(target, () => shown(driver, '[data-viewer-msg="success"]'));
    await waitFor(driver, '[data-viewer-msg="success"]', { text: /^Copy saved: / });
    assert.match(await textOf(driver, "[data-viewer-msg]"), /copia-guardada\.pdf/);
    assert.ok(fs.readFileSync(target).equals(fs.readFileSync(fixture(names.pdf))), "the copy has the original's bytes");
    await press(driver, "[data-back]");
    await waitFor(driver, `${card(names.pdf)} [data-note-count="1"]`);
  });

  it("finds files by a word of their notes and shows the tab in Spanish", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await fill(driver, 'input[name="files-search"]', "pedir original");
    await waitScript(driver, "only the PDF shown",
      "const c = [...document.querySelectorAll('[data-attachment]')]; return c.length === 1 && c[0].dataset.attachment === arguments[0];",
      [names.pdf], 10000);
    await fill(driver, 'input[name="files-search"]', "");
    await driver.executeScript(
      "[...document.querySelectorAll('[role=\"group\"] button')].find((b) => b.textContent === 'es').click()");
    await waitFor(driver, "[data-attachments-tab]", { text: /Los archivos se guardan cifrados en esta computadora/ });
    await waitFor(driver, '[data-action="attach-files"]', { text: /^Adjuntar archivos$/ });
    await waitFor(driver, "[data-attachments-tab]", { text: /También puede arrastrar archivos a esta ventana\./ });
    await shot(driver, "tab-in-spanish");
  });
});
