// Helpers of the attachment tests: fixture files written by the test itself (PDF, DOCX, CSV,
// a short WebM through GStreamer), and the program's native file dialogs and file drops driven
// the way a person does, through the X server.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import zlib from "node:zlib";

import { Key } from "selenium-webdriver";

import { waitFor } from "./archives-helpers.mjs";
import { dropOnto, findWindows, selectedText, waitUntil } from "./helpers.mjs";

/** A PDF whose pages are US Letter and each show one line of text in Helvetica. */
export function makePdf(lines) {
  const objects = [];
  const add = (body) => {
    objects.push(body);
    return objects.length;
  };
  const catalog = add("");
  const pages = add("");
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const kids = [];
  for (const line of lines) {
    const text = line.replace(/[\\()]/g, (c) => `\\${c}`);
    const stream = `BT /F1 36 Tf 72 650 Td (${text}) Tj ET\n0 0 1 RG 4 w 72 72 468 500 re S\n`;
    const content = add(`<< /Length ${Buffer.byteLength(stream, "latin1")} >>\nstream\n${stream}endstream`);
    kids.push(
      add(`<< /Type /Page /Parent ${pages} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`),
    );
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pages} 0 R >>`;
  objects[pages - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  let out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, "latin1"));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, "latin1");
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) crc = crcTable[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return ~crc >>> 0;
}

/** A ZIP archive of the given {name: text} entries, deflated. */
export function makeZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(entries)) {
    const data = Buffer.from(text, "utf8");
    const packed = zlib.deflateRawSync(data);
    const nameBytes = Buffer.from(name, "utf8");
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);
    local.writeUInt16LE(8, 8);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(8, 10);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(packed.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, packed);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + packed.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(centrals.length / 2, 8);
  end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

/** A Word document with a heading, a paragraph and a numbered list item. */
export function makeDocx() {
  const w = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
  return makeZip({
    "[Content_Types].xml":
      '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    "_rels/.rels":
      '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
    "word/document.xml":
      `<?xml version="1.0" encoding="UTF-8"?><w:document ${w}><w:body>` +
      '<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Contrato de arrendamiento</w:t></w:r></w:p>' +
      '<w:p><w:r><w:t xml:space="preserve">Las partes acuerdan </w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>lo siguiente</w:t></w:r></w:p>' +
      "</w:body></w:document>",
  });
}

/** A short WebM video (VP8, 320 × 240, 3 s), made by GStreamer's test source. */
export function makeWebm(file) {
  execFileSync(
    "gst-launch-1.0",
    ["-q", "videotestsrc", "num-buffers=90", "!", "video/x-raw,width=320,height=240,framerate=30/1", "!",
      "vp8enc", "deadline=1", "!", "webmmux", "!", "filesink", `location=${file}`],
    { timeout: 60000 },
  );
}

function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8", timeout: 30000 }).trim();
}

/** The selector of the card of the attachment named `name` in the attachments tab. */
export const card = (name) => `[data-attachment="${name}"]`;

/** True when the page holds an element matching `css` now (no wait). */
export const shown = (driver, css) => driver.executeScript("return document.querySelector(arguments[0]) !== null", css);

/** The id of the program's main window. */
export function mainWindow() {
  const [id] = findWindows("Pendrel");
  assert.ok(id, "the main window is mapped");
  return id;
}

// The program's titled windows mapped now other than the main one: its native dialog (GTK's
// 1 × 1 helper windows carry no title).
function otherWindows(main) {
  return findWindows("Pendrel").filter((id) => id !== main);
}

// Answers false when `test` does not come true within `ms`.
const comesTrue = (what, test, ms) => waitUntil(what, test, ms).then(() => true, () => false);

// Types a path into the focused dialog and confirms it. A dialog that has just appeared may not
// take keys yet: the path is typed again until the dialog's field holds it (selected, the field's
// text is the display's selection), and only then confirmed. Once the dialog is gone it took the
// path, and the program may still need a while (a large file on a slow machine) before `taken`
// tells from the page that it received the answer.
async function answerDialog(keysBefore, file, taken, typeDelay) {
  const main = mainWindow();
  // The first window besides the main one (an empty list is no answer: it is a true value).
  const dialog = await waitUntil("a file dialog", () => otherWindows(main)[0], 30000);
  const open = () => otherWindows(main).includes(dialog);
  for (let attempt = 0; attempt < 3; attempt++) {
    // The dialog may go at any point from here on (it took the last attempt's path late):
    // then nothing more is typed, for the keys would land in the main window.
    let closed = !open();
    if (!closed) {
      try {
        xdotool("windowfocus", "--sync", dialog);
        xdotool("key", "--clearmodifiers", ...keysBefore);
        xdotool("type", "--delay", String(typeDelay), file);
        xdotool("key", "--clearmodifiers", "ctrl+a");
        if (!(await comesTrue("the dialog's field to hold the path", () => selectedText() === file, 5000))) continue;
        xdotool("key", "Return");
      } catch (error) {
        if (open()) throw error;
      }
    }
    closed ||= await comesTrue("the dialog to take the path", async () => !open() || (await taken()), 5000);
    if (await taken()) return;
    if (closed) {
      if (await comesTrue(`the page to show ${file}`, taken, 60000)) return;
      throw new Error(`the file dialog took ${file}, but the page did not show it within 60 s`);
    }
  }
  // What the dialog showed, kept beside the screenshots.
  const shot = path.join(process.env.PENDREL_E2E_ARTIFACTS ?? process.env.E2E_WORK ?? "/tmp", `dialog-${Date.now()}.png`);
  try {
    execFileSync("import", ["-window", "root", shot], { timeout: 10000 });
  } catch {
    // no picture
  }
  xdotool("key", "Escape");
  throw new Error(`the file dialog did not take ${file} (the screen: ${shot})`);
}

/**
 * Picks a file in the open dialog (the location field, the path, Enter); `taken` as above.
 * `typeDelay` is the pause between typed keys in milliseconds.
 */
export function chooseInOpenDialog(file, taken, { typeDelay = 10 } = {}) {
  return answerDialog(["ctrl+l", "ctrl+a"], file, taken, typeDelay);
}

/** Names the file in the save dialog (whose name field has focus) and saves. */
export function chooseInSaveDialog(file, taken, { typeDelay = 10 } = {}) {
  return answerDialog(["ctrl+a"], file, taken, typeDelay);
}

/** Drops files on the main window, as a file manager does. */
export function dropOnWindow(files) {
  dropOnto(mainWindow(), files);
}

// The element brought to the middle of the view first, so that the sticky top bar never
// covers it when it is clicked.
async function centred(driver, css, options) {
  const element = await waitFor(driver, css, options);
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center', inline: 'nearest' })", element);
  return element;
}

/** Clicks the first element matching `css` (and `text`) once it is enabled. */
export async function press(driver, css, options) {
  const element = await centred(driver, css, options);
  await driver.wait(() => element.isEnabled(), 30000, `${css} enabled`);
  await element.click();
  return element;
}

/** Replaces what a field holds by `text`, typed key by key. */
export async function fill(driver, css, text) {
  const element = await centred(driver, css);
  await element.click();
  await element.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  if (text !== "") await element.sendKeys(text);
  return element;
}

/**
 * Drags with the mouse across an element, between two points given as fractions of its box
 * (the box as the page lays it out, which may reach beyond the view).
 */
export async function dragAcross(driver, element, from, to) {
  const box = await driver.executeScript(
    "const r = arguments[0].getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height };",
    element);
  const at = ([fx, fy]) => ({ x: Math.round(box.left + fx * box.width), y: Math.round(box.top + fy * box.height) });
  await driver.actions({ async: true })
    .move({ origin: "viewport", ...at(from) })
    .press()
    .move({ origin: "viewport", ...at([(from[0] + to[0]) / 2, (from[1] + to[1]) / 2]), duration: 100 })
    .move({ origin: "viewport", ...at(to), duration: 100 })
    .release()
    .perform();
}
