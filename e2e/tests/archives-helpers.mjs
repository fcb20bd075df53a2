// Helpers of the archive and work-session tests: a data folder prepared with the headless
// backend, the unlock screen, waits on what the screens show, typing as a person does, a
// generated picture and the screenshots kept as artifacts.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

import { Key } from "selenium-webdriver";

import { call, findWindows, hasStubBackend, openWindow, program, screenshot, waitUntil } from "./helpers.mjs";

export const PASSWORD = "caballo correcto 42";
const dataDir = process.env.PENDREL_DATA_DIR;

const headless = path.join(path.dirname(program ?? ""), "pendrel-headless");

/** True when the headless backend sits beside the program (a stand-in build may lack it). */
export const canPrepare = () => fs.existsSync(headless);

/**
 * Empties the run's data folder and sets it up with the headless backend (small Argon2
 * parameters, so that the window unlocks fast), then runs `more` commands on the unlocked
 * data. Answers the answers of `more`, in order; any refusal fails.
 */
export function prepareDataFolder(more = []) {
  if (!dataDir) throw new Error("run through e2e/run (PENDREL_DATA_DIR is not set)");
  for (const entry of fs.readdirSync(dataDir)) fs.rmSync(path.join(dataDir, entry), { recursive: true, force: true });
  const lines = [
    {
      cmd: "setup",
      args: {
        profile: { full_name: "Lucía Ortega", email: "lucia@ortega.example", firm_name: "Ortega Abogados", bar_number: "C-1987" },
        password: PASSWORD,
        locale: "en",
      },
    },
    ...more,
  ];
  const out = execFileSync(headless, ["--data-dir", dataDir, "--kdf", "8,1,1"], {
    input: lines.map((line) => JSON.stringify(line)).join("\n") + "\n",
    encoding: "utf8",
    timeout: 60000,
  });
  const answers = out.split("\n").filter(Boolean).map((line) => JSON.parse(line)).filter((a) => !("event" in a));
  assert.equal(answers.length, lines.length, out);
  answers.forEach((answer, i) => assert.ok("ok" in answer, `${lines[i].cmd}: ${JSON.stringify(answer)}`));
  return answers.slice(1).map((answer) => answer.ok);
}

/** Waits until `script` (run in the page with `args`) answers a truthy value, and answers it. */
export async function waitScript(driver, what, script, args = [], ms = 30000) {
  try {
    return await driver.wait(async () => {
      try {
        return (await driver.executeScript(script, ...args)) || false;
      } catch (error) {
        // An element found in the page but replaced before its handle was made: the screen is
        // still settling, so look again.
        if (error.name === "StaleElementReferenceError") return false;
        throw error;
      }
    }, ms, what);
  } catch (error) {
    // What the window showed instead, and where focus was, to tell a slow screen from a wrong one.
    const shown = await driver.executeScript("return document.body.innerText").catch(() => "?");
    const focused = await driver
      .executeScript(
        `const a = document.activeElement;
         if (!a || a === document.body) return "the page";
         const marks = [...a.attributes].filter((x) => /^(data-|aria-|role$|name$|id$)/.test(x.name));
         return a.tagName.toLowerCase() + marks.map((x) => "[" + x.name + "=" + JSON.stringify(x.value) + "]").join("") +
           ' "' + (a.textContent ?? "").trim().slice(0, 40) + '"';`,
      )
      .catch(() => "?");
    error.message += `\n---- focus was on ${focused}; the window showed ----\n${String(shown).slice(0, 1500)}`;
    throw error;
  }
}

/** Waits for the first element matching `css` (optionally whose text matches `text`). */
export async function waitFor(driver, css, { text = null, ms = 30000 } = {}) {
  const what = `${css}${text ? ` with ${text}` : ""}`;
  return waitScript(
    driver,
    what,
    `const [css, source, flags] = arguments;
     const re = source === null ? null : new RegExp(source, flags);
     return [...document.querySelectorAll(css)].find((e) => re === null || re.test((e.innerText ?? e.textContent).trim())) ?? null;`,
    [css, text ? text.source : null, text ? text.flags : ""],
    ms,
  );
}

/** Waits until nothing matches `css`. */
export function waitGone(driver, css, ms = 30000) {
  return waitScript(driver, `${css} to go`, "return document.querySelector(arguments[0]) === null", [css], ms);
}

export async function click(driver, css, options) {
  const element = await waitFor(driver, css, options);
  await driver.wait(() => element.isEnabled(), 30000, `${css} enabled`);
  // Into the middle of the window first: the driver scrolls a control only until it is inside
  // the window, where the sticky top bar and toolbars may still cover it. A scroll is handed to
  // the page's listeners at its next frame (an open panel closes on it): when the control moved,
  // the click waits for two frames, so that it never lands before the page has handled it.
  await driver.executeAsyncScript(
    `const [element, done] = arguments;
     const before = element.getBoundingClientRect();
     element.scrollIntoView({ block: "center" });
     const after = element.getBoundingClientRect();
     if (before.top === after.top && before.left === after.left) done();
     else requestAnimationFrame(() => requestAnimationFrame(() => done()));`,
    element,
  );
  await element.click();
  return element;
}

/** Replaces what a field holds by `text`, typed key by key. */
export async function typeInto(driver, css, text) {
  const element = await waitFor(driver, css);
  // Into the middle of its scrolling box first: the driver does not scroll a dialog's own
  // scrolling panel by itself, and a field at the panel's lower edge would not take the click.
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", element);
  await element.click();
  await element.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  if (text !== "") await element.sendKeys(text);
  return element;
}

/** The visible text of the first element matching `css` ("" when there is none). */
export function textOf(driver, css) {
  return driver.executeScript("const e = document.querySelector(arguments[0]); return e ? e.innerText : ''", css);
}

/** Clicks the button (or tab) whose own text is `label`, within `scope` (a CSS selector). */
export async function clickLabelled(driver, label, scope = "body", role = "button") {
  const what = `${role} "${label}" in ${scope}`;
  const element = await driver.wait(
    async () => {
      const found = await driver.executeScript(
        `const [scope, label, role] = arguments;
         const root = document.querySelector(scope);
         if (!root) return null;
         const pool = role === "tab" ? root.querySelectorAll('[role="tab"]') : root.querySelectorAll("button");
         return [...pool].find((b) => b.innerText.trim() === label && !b.disabled) ?? null;`,
        scope, label, role);
      return found ?? false;
    },
    30000, what);
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", element);
  await element.click();
}

/** Unlocks through the unlock screen and waits for the main frame. */
export async function unlockThroughScreen(driver) {
  await waitFor(driver, 'form[data-stage="locked"]', { ms: 20000 });
  await typeInto(driver, 'form[data-stage="locked"] input[name="password"]', PASSWORD);
  await click(driver, 'form[data-stage="locked"] button[type="submit"]');
  await waitFor(driver, '[data-stage="unlocked"]', { ms: 30000 });
}

/**
 * Opens the window on a data folder set up by `prepare` (by default an empty one), which runs
 * only where the headless backend sits beside the program; over the real backend the window is
 * entered through the unlock screen unless `unlock` is false, and a missing headless backend
 * fails (`needs` says what must be there). Answers the driver, whether the backend is the
 * stand-in (nothing is prepared then: the caller's tests skip) and what `prepare` answered.
 */
export async function openPrepared(
  prepare = () => prepareDataFolder(),
  { unlock = true, prepared = canPrepare(), needs = "pendrel-headless must sit beside the program" } = {},
) {
  const answers = prepared ? await prepare() : undefined;
  const driver = await openWindow();
  const stub = await hasStubBackend(driver);
  if (!stub) {
    assert.ok(prepared, needs);
    if (unlock) await unlockThroughScreen(driver);
  }
  return { driver, stub, answers };
}

/** The command that creates a client of `kind` ("person" or "entity") named `name`. */
export const createClient = (name, kind = "person") => ({
  cmd: "create_archive",
  args: { input: { kind, display_name: name, reference: "", person: null, entity: null } },
});

/**
 * Opens the window on a data folder holding the commands `first` and then one client named
 * `name` of `kind`, as openPrepared does. Answers the driver, whether the backend is the
 * stand-in and the client's id.
 */
export async function openWithOneClient(name, { unlock = true, kind = "person", first = [] } = {}) {
  const { driver, stub, answers } = await openPrepared(() => prepareDataFolder([...first, createClient(name, kind)]), {
    unlock,
  });
  return { driver, stub, archiveId: answers?.at(-1).archive.id };
}

/** Answers the body of a command that must succeed. */
export async function ok(driver, command, args = {}) {
  const answer = await call(driver, command, args);
  assert.ok(answer.ok, `${command}: ${JSON.stringify(answer.body)}`);
  return answer.body;
}

/** Switches the interface language with the top bar's switch and waits for the page to follow. */
export async function switchLanguage(driver, code) {
  await driver.executeScript(
    `[...document.querySelectorAll('header [role="group"] button')].find((b) => b.textContent.trim() === arguments[0]).click()`,
    code,
  );
  await waitScript(driver, `the page in ${code}`, "return document.documentElement.lang === arguments[0]", [code]);
}

/** Resizes the window and waits until the page has the new inner size. */
export async function windowSize(driver, width, height) {
  await driver.manage().window().setRect({ width, height });
  await waitScript(driver, `a ${width}x${height} window`,
    "return Math.abs(window.innerWidth - arguments[0]) <= 16 && Math.abs(window.innerHeight - arguments[1]) <= 60",
    [width, height], 15000);
}

/** The bounding box of the first element matching `css` (null when there is none). */
export const box = (driver, css) =>
  driver.executeScript(`
    const e = document.querySelector(arguments[0]);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };`, css);

/** Waits until no window of the program is mapped. */
export async function waitWindowGone(ms = 30000) {
  await waitUntil("the window to go", () => findWindows().length === 0, ms);
}

/** Where the screenshots of this run go (under the run's temporary folder unless set). */
export function artifactsDir(name) {
  const base = process.env.PENDREL_E2E_ARTIFACTS ?? path.join(process.env.E2E_WORK ?? os.tmpdir(), "artifacts");
  const dir = path.join(base, name);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

/**
 * Resolves once the page has drawn two more frames: a key or click sent before has been handled
 * and what it changed has been rendered, so that what should not have changed can be checked.
 */
export async function afterTwoFrames(driver) {
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
}

/** Keeps a screenshot of the window as `<dir>/<nn>-<name>.png`. */
export function screenshotter(dir) {
  let n = 0;
  return async (driver, name) => {
    n += 1;
    const file = path.join(dir, `${String(n).padStart(2, "0")}-${name}.png`);
    // The snapshot is the last frame painted: let the page paint what it shows now.
    await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const timer = setTimeout(done, 500);
      requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(timer); setTimeout(done, 50); }));`);
    fs.writeFileSync(file, await screenshot(driver), "base64");
    return file;
  };
}

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/**
 * A width × height RGB PNG: `colour(x, y)` gives [r, g, b]. Small enough to write by hand,
 * so that the test needs no image library.
 */
export function makePng(width, height, colour) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    raw[row] = 0;
    for (let x = 0; x < width; x++) {
      const [r, g, b] = colour(x, y);
      raw.set([r, g, b], row + 1 + x * 3);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", zlib.deflateSync(raw)),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

/** The width and height of a JPEG from its first frame header, or null. */
export function jpegSize(bytes) {
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    }
    at += 2 + length;
  }
  return null;
}
