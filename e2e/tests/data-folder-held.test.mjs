// One Pendrel per data folder: a window started on a folder that another Pendrel holds (here
// pendrel-headless) says so on a screen of its own, in the folder's language, naming the holder's
// computer, touches nothing in the folder meanwhile, and opens it with "Try again" once the other
// one has ended. A folder whose lock file names another computer (copied from an old one) is
// watched for a sign of Pendrel there, and opened here once none has come for a while (the offer
// announced) and the lawyer confirms. A window whose folder is opened on another computer stops
// writing to it and says so. A window that the system gives no watch on the folder (no inotify
// instance left) starts all the same, and a second Pendrel through another view is refused. One
// whose disk has no room for its mark in the folder says that the disk is full.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

import { execFileSync, spawnSync } from "node:child_process";

import { violations } from "./accessibility-helpers.mjs";
import { call, closeFromWindowManager, closeWindow, findWindows, openWindow, program, waitUntil } from "./helpers.mjs";
import { button, clickButton, typeInto, waitFor, waitForText, windows } from "./first-run-helpers.mjs";
import { clickLabelled, waitFor as waitOn, waitGone, waitWindowGone } from "./archives-helpers.mjs";
import { fill, press } from "./attachments-helpers.mjs";
import { Key } from "selenium-webdriver";

const headless = path.join(path.dirname(program ?? ""), "pendrel-headless");
const work = process.env.E2E_WORK ?? "/tmp";

/** pendrel-headless holding `dataDir`, driven one line at a time. */
function holder(dataDir) {
  const child = spawn(headless, ["--data-dir", dataDir, "--kdf", "8,1,1"], { stdio: ["pipe", "pipe", "inherit"] });
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    const parsed = JSON.parse(line);
    if (!("event" in parsed)) waiting.shift()?.(parsed);
  });
  const ok = (cmd, args = {}) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(`${JSON.stringify({ cmd, args })}\n`);
    }).then((answer) => {
      assert.ok("ok" in answer, `${cmd}: ${JSON.stringify(answer)}`);
      return answer.ok;
    });
  const close = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null) return resolve(child.exitCode);
      child.on("exit", resolve);
      child.stdin.end();
    });
  return { ok, close };
}

const password = "correct horse battery";

/**
 * Sets up the data folder of `owner` (a holder) in `locale`, with a client of each name in
 * `clients`; answers what each creation answered.
 */
async function setUpFolder(owner, locale, clients = []) {
  await owner.ok("setup", {
    profile: { full_name: "Ana Ruiz", email: "ana@firm.es", firm_name: "Ruiz", bar_number: "B-1" },
    password,
    locale,
  });
  const created = [];
  for (const name of clients) created.push(await owner.ok("create_archive", { input: { kind: "person", display_name: name } }));
  return created;
}

/** Unlocks the window's data folder, set up in `locale`, and waits until `client` shows. */
async function unlock(driver, locale, client) {
  await typeInto(driver, "password", password);
  await clickButton(driver, locale === "es" ? "Abrir" : "Open");
  await waitForText(driver, client);
}

/**
 * The real program on `dataDir`, through a launcher (the driver starts a program by its path
 * alone). Another computer's Pendrel is taken for gone after `lapseMs` without a sign of it.
 */
function programOn(dataDir, lapseMs = 2000, environment = "") {
  const launcher = path.join(path.dirname(dataDir), "pendrel-on-held-data");
  fs.writeFileSync(launcher,
    `#!/bin/sh\nPENDREL_DATA_DIR=${quote(dataDir)} PENDREL_HOLD_RENEWAL_MS=200 PENDREL_HOLD_LAPSE_MS=${lapseMs} ${environment}exec ${quote(program)} "$@"\n`,
    { mode: 0o755 });
  return launcher;
}

const quote = (s) => "'" + s.replaceAll("'", "'\\''") + "'";

/**
 * A library that, loaded first into a process, leaves it without an inotify instance, as a
 * system whose per-user limit other programs have reached; null where none can be compiled.
 */
function withoutWatches(folder) {
  const source = path.join(folder, "no-watches.c");
  const library = path.join(folder, "no-watches.so");
  fs.writeFileSync(source, "#include <errno.h>\nint inotify_init(void) { errno = EMFILE; return -1; }\n" +
    "int inotify_init1(int flags) { (void)flags; errno = EMFILE; return -1; }\n");
  const made = spawnSync("cc", ["-shared", "-fPIC", "-o", library, source], { stdio: "ignore" });
  return made.status === 0 ? library : null;
}

/** A FUSE view of `dataDir` at `view` (its own locks, as a share has), or false where none can be mounted. */
function mountView(dataDir, view) {
  fs.mkdirSync(view, { recursive: true });
  return spawnSync("bindfs", [dataDir, view], { stdio: "ignore" }).status === 0;
}

/** The text the element that has focus shows. */
const focusedText = (driver) => driver.executeScript("return document.activeElement?.innerText.trim() ?? ''");

/** A holder's identity less what its renewals change. */
const withoutRenewal = (text) => text.split("\n").filter((line) => !/^renew(al|ed) /.test(line)).join("\n");

/** Another computer's identity as its lock file holds it. */
const strangerOn = (host) => `pendrel holder\nhost ${host}\nmachine ${"e".repeat(64)}` +
  "\nboot another-boot\npid 4242\nstart 99\nsince 1700000000\nrenewal 0\nrenewed 1700000000\n";

/** `text` placed whole as the lock file, as another computer's take-over places it. */
function placeLock(dataDir, text) {
  const aside = path.join(dataDir, "..", "lock-aside");
  fs.writeFileSync(aside, text);
  fs.renameSync(aside, path.join(dataDir, "pendrel.lock"));
}

/** Every file under `dir` with its size and time of change. */
function filesAsTheyAre(dir) {
  const files = {};
  for (const name of fs.readdirSync(dir, { recursive: true })) {
    const stat = fs.statSync(path.join(dir, name));
    if (stat.isFile()) files[name] = `${stat.size} ${stat.mtimeMs}`;
  }
  return files;
}

// The stand-in backend holds no data folder: only the program itself is tried.
const skip = (path.basename(program ?? "") === "pendrel-e2e-stub" && "needs the real backend") ||
  (!fs.existsSync(headless) && "needs pendrel-headless beside the program");

describe("a data folder that another Pendrel holds", { skip }, () => {
  let driver = null;
  let other = null;
  after(async () => {
    await closeWindow(driver);
    await other?.close();
  });

  it("is shown as held in the folder's language, and opened by Try again once the other one has ended", async () => {
    const folder = fs.mkdtempSync(path.join(work, "held-"));
    const dataDir = path.join(folder, "data");
    other = holder(dataDir);
    await setUpFolder(other, "en", ["Uno"]);
    // What a start sweeps: an interrupted transfer's folder.
    fs.mkdirSync(path.join(dataDir, "cloud"));
    fs.writeFileSync(path.join(dataDir, "cloud", "part"), "the other one's transfer");
    const before = fs.readdirSync(dataDir).sort();
    const lock = fs.readFileSync(path.join(dataDir, "pendrel.lock"), "utf8");

    driver = await openWindow(programOn(dataDir));
    await waitForText(driver, "This data folder is open in another Pendrel");
    assert.equal(await driver.executeScript("return document.querySelector('h1')?.innerText.trim()"),
      "This data folder is open in another Pendrel");
    assert.equal(await driver.executeScript("return document.documentElement.lang"), "en");
    assert.equal(windows().length, 1, "the window alone, no dialog over it");
    // Named: this computer, whose Pendrel is looked at and found running; no way around it.
    const named = await driver.executeScript("return document.querySelector('[data-holder]')?.innerText.trim()");
    assert.ok(named.startsWith("Pendrel on this computer has held it since "), named);
    assert.equal(await driver.executeScript(
      "return [...document.querySelectorAll('button')].some((b) => b.innerText.includes('Open it here anyway'))"), false);
    assert.deepEqual(await violations(driver), []);
    // Every other call is refused with the reason.
    const refused = await call(driver, "list_archives");
    assert.equal(refused.status, 400);
    assert.equal(refused.body, "this data folder is open in another Pendrel");

    // Still held: the screen says so, and the folder and the other one's work are as they were.
    await clickButton(driver, "Try again");
    await waitForText(driver, "It is still open there.");
    assert.deepEqual(fs.readdirSync(dataDir).sort(), before);
    assert.equal(fs.readFileSync(path.join(dataDir, "cloud", "part"), "utf8"), "the other one's transfer");
    // The other one's identity, as it renews it.
    assert.equal(withoutRenewal(fs.readFileSync(path.join(dataDir, "pendrel.lock"), "utf8")), withoutRenewal(lock));
    const archives = await other.ok("list_archives");
    assert.deepEqual(archives.map((a) => a.display_name), ["Uno"]);

    // Free: Try again takes the folder, finishes the start in it, and goes on to the unlock.
    assert.equal(await other.close(), 0);
    other = null;
    await clickButton(driver, "Try again");
    await waitFor(driver, 'form[data-stage="locked"]');
    await waitForText(driver, "Welcome back");
    assert.equal(fs.existsSync(path.join(dataDir, "cloud")), false, "the start's sweep ran once the folder was held");
    await unlock(driver, "en", "Uno");
    await closeWindow(driver);
    driver = null;
  });

  it("names another computer that holds it, and opens it here once the lawyer confirms", async () => {
    const folder = fs.mkdtempSync(path.join(work, "held-elsewhere-"));
    const dataDir = path.join(folder, "data");
    const setUp = holder(dataDir);
    const [dos] = await setUpFolder(setUp, "en", ["Dos"]);
    // A client left open there, its session not billed.
    await setUp.ok("open_archive", { id: dos.archive.id });
    assert.equal(await setUp.close(), 0);
    // As a folder copied from an old computer whose Pendrel was killed: its identity stays.
    const lockFile = path.join(dataDir, "pendrel.lock");
    const stranger = strangerOn("old-laptop");
    fs.writeFileSync(lockFile, stranger);

    driver = await openWindow(programOn(dataDir));
    await waitForText(driver, "This data folder is open in another Pendrel");
    const named = await driver.executeScript("return document.querySelector('[data-holder]')?.innerText.trim()");
    assert.match(named, /^Pendrel on “old-laptop” has held it since .*2023/);
    // At first nothing is known of it here: the screen says it is watching for a sign, never
    // that the folder is in use there; nothing offers to take it over.
    await waitForText(driver, "none has been seen yet: this screen is watching for one. If none comes within about ");
    assert.doesNotMatch(await driver.executeScript("return document.body.innerText"), /in use there/);
    const openHereShown = () => driver.executeScript(
      "return [...document.querySelectorAll('button')].some((b) => b.innerText.includes('Open it here anyway'))");
    assert.equal(await openHereShown(), false);
    // No sign of it for the bound: the screen, asking again by itself, offers it, announces the
    // offer, and hands it the focus that "Try again" had.
    await waitForText(driver, "That is another computer, and Pendrel there has shown no sign of running for a while.");
    assert.equal(await driver.executeScript("return document.querySelector('[aria-live=polite][data-offered]')?.innerText.trim()"),
      "You can now open the folder here, with “Open it here anyway…”.");
    assert.equal(await focusedText(driver), "Open it here anyway…");
    await waitForText(driver, "Its lock file says Pendrel on “old-laptop” last showed it was running on ");
    // Try again changes nothing while the lawyer has not confirmed, and says what it found.
    await clickButton(driver, "Try again");
    await waitForText(driver, "The folder still names Pendrel on “old-laptop” as its holder.");
    assert.equal(fs.readFileSync(lockFile, "utf8"), stranger);

    await clickButton(driver, "Open it here anyway…");
    await waitFor(driver, "[data-take-over]");
    await waitForText(driver, "If Pendrel still runs on “old-laptop”, the two would write over each other and the whole data folder can be damaged");
    assert.deepEqual(await violations(driver), []);
    await clickButton(driver, "Open here");
    await waitFor(driver, 'form[data-stage="locked"]');
    await waitForText(driver, "Welcome back");
    const now = fs.readFileSync(lockFile, "utf8");
    assert.notEqual(now, stranger);
    assert.ok(now.includes(`\nhost ${os.hostname()}\n`), "the identity replaced by this window's");
    await typeInto(driver, "password", password);
    await clickButton(driver, "Open");
    // The session left open there is billed as that computer's.
    await waitForText(driver,
      "The archive “Dos” was left open in Pendrel on “old-laptop” when this computer opened the data folder, before its session was billed there.");
  });

  // Of an earlier Pendrel only when it opened the folder is known, and a computer that bears this
  // one's name is another one all the same: named so on the screen, by Try again and in the question.
  it("names an earlier Pendrel on another computer of this one's name by what its lock file shows", async () => {
    const folder = fs.mkdtempSync(path.join(work, "held-earlier-"));
    const dataDir = path.join(folder, "data");
    const setUp = holder(dataDir);
    await setUpFolder(setUp, "en");
    assert.equal(await setUp.close(), 0);
    const host = os.hostname();
    const earlier = withoutRenewal(strangerOn(host));
    fs.writeFileSync(path.join(dataDir, "pendrel.lock"), earlier);

    driver = await openWindow(programOn(dataDir));
    await waitForText(driver, "This data folder is open in another Pendrel");
    const named = await driver.executeScript("return document.querySelector('[data-holder]')?.innerText.trim()");
    const otherOfMyName = `on another computer also named “${host}”`;
    assert.ok(named.startsWith(`Its lock file says that Pendrel ${otherOfMyName} opened the folder on `), named);
    assert.match(named, / opened the folder on .*2023/);
    await waitForText(driver, "Its lock file was written by an earlier version of Pendrel, which leaves no sign of running");
    await button(driver, "Open it here anyway…");
    const shown = await driver.executeScript("return document.body.innerText");
    assert.doesNotMatch(shown, /showed it was running/);
    assert.ok(!shown.includes(`on “${host}”`), shown);
    await clickButton(driver, "Try again");
    await waitForText(driver, `The folder still names Pendrel ${otherOfMyName} as its holder.`);
    await clickButton(driver, "Open it here anyway…");
    await waitForText(driver, `Pendrel ${otherOfMyName} is an earlier version, which leaves no sign of running`);
    assert.deepEqual(await violations(driver), []);
    await clickButton(driver, "Cancel");
    assert.equal(fs.readFileSync(path.join(dataDir, "pendrel.lock"), "utf8"), earlier);
    await closeWindow(driver);
    driver = null;
  });

  it("stops writing once the folder is opened on another computer, and says so in the folder's language", async () => {
    const folder = fs.mkdtempSync(path.join(work, "held-taken-"));
    const dataDir = path.join(folder, "data");
    const setUp = holder(dataDir);
    await setUpFolder(setUp, "es", ["Tres"]);
    assert.equal(await setUp.close(), 0);

    driver = await openWindow(programOn(dataDir));
    await waitFor(driver, 'form[data-stage="locked"]');
    await unlock(driver, "es", "Tres");
    // A note typed on the client and not saved yet.
    await (await waitFor(driver, "[data-archive-card]")).click();
    const typed = "Llamó el perito: la pericia llega el lunes.";
    await (await waitFor(driver, 'textarea[name="note-composer"]')).sendKeys(typed);

    // Another computer takes it over: its identity placed whole over this window's.
    const theirs = strangerOn("office-pc");
    placeLock(dataDir, theirs);
    await waitForText(driver, "Esta carpeta de datos se ha abierto en otra computadora");
    await waitForText(driver, "Pendrel en «office-pc» la ha abierto.");
    // What was typed stays, to be copied to the computer that holds the folder now.
    await waitForText(driver, "Lo que escribió y no se guardó");
    await waitForText(driver, "agréguelo de nuevo en Pendrel en «office-pc»");
    const kept = await driver.executeScript(`return [...document.querySelectorAll("[data-typed-text]")].map((card) =>
      [card.querySelector("label span")?.innerText.trim(), card.querySelector("textarea")?.value, card.querySelector("textarea")?.readOnly])`);
    assert.deepEqual(kept, [["Nota nueva del cliente «Tres»", typed, true]]);
    await button(driver, "Copiar");
    assert.deepEqual(await violations(driver), []);
    const refused = await call(driver, "list_archives");
    assert.equal(refused.status, 400);
    const before = filesAsTheyAre(dataDir);
    await closeWindow(driver);
    driver = null;
    assert.deepEqual(filesAsTheyAre(dataDir), before, "nothing written at the close");
    assert.equal(fs.readFileSync(path.join(dataDir, "pendrel.lock"), "utf8"), theirs);
  });
  it("says in Spanish that it watches a two-day-old lock for a sign, then announces the offer, writing dates day first with one period", async () => {
    const folder = fs.mkdtempSync(path.join(work, "held-old-"));
    const dataDir = path.join(folder, "data");
    const setUp = holder(dataDir);
    await setUpFolder(setUp, "es");
    assert.equal(await setUp.close(), 0);
    // Its last sign two days ago, by its lock file.
    const twoDaysAgo = Math.floor(Date.now() / 1000) - 2 * 24 * 3600;
    fs.writeFileSync(path.join(dataDir, "pendrel.lock"),
      strangerOn("old-laptop").replace("renewed 1700000000", `renewed ${twoDaysAgo}`));

    driver = await openWindow(programOn(dataDir, 4000));
    await waitForText(driver, "Esta carpeta de datos está abierta en otro Pendrel");
    await waitForText(driver, "aún no se ha visto ninguna: esta pantalla está atenta a que llegue. Si no llega ninguna en unos ");
    const lastSeen = await driver.executeScript("return document.querySelector('[data-last-seen]')?.innerText.trim()");
    assert.match(lastSeen, /^Según su archivo de bloqueo, el \d{1,2} [a-z]{3} \d{4}, \d{1,2}:\d{2} [ap]\. m\. dio Pendrel en «old-laptop» su última señal de seguir abierto\.$/);
    await waitForText(driver, "Es otra computadora, y Pendrel no ha dado señales de seguir abierto allí desde hace un rato.");
    assert.equal(await driver.executeScript("return document.querySelector('[data-offered]')?.innerText.trim()"),
      "Ya puede abrir la carpeta aquí, con «Abrirla aquí de todos modos…».");
    assert.equal(await focusedText(driver), "Abrirla aquí de todos modos…");
    const named = await driver.executeScript("return document.querySelector('[data-holder]')?.innerText.trim()");
    assert.match(named, /^Desde el 14 nov 2023, \d{1,2}:\d{2} [ap]\. m\., la tiene Pendrel en «old-laptop»\.$/);
    assert.doesNotMatch(await driver.executeScript("return document.body.innerText"), /[^.]\.\.(?!\.)/);
    assert.deepEqual(await violations(driver), []);
    await closeWindow(driver);
    driver = null;
  });

  it("starts where the system gives no watch on the folder, and a second Pendrel through another view is refused", async (t) => {
    const folder = fs.mkdtempSync(path.join(work, "held-unwatched-"));
    const dataDir = path.join(folder, "data");
    const view = path.join(folder, "view");
    const library = withoutWatches(folder);
    if (library === null) return t.skip("no C compiler to build the library without watches");
    const setUp = holder(dataDir);
    await setUpFolder(setUp, "en", ["Cuatro"]);
    assert.equal(await setUp.close(), 0);

    // The sanitizer's own library stays first; this one comes next.
    const asan = process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:` : "";
    driver = await openWindow(programOn(dataDir, 2000,
      `LD_PRELOAD=${quote(library)} ASAN_OPTIONS=${quote(`${asan}verify_asan_link_order=0`)} `));
    await waitFor(driver, 'form[data-stage="locked"]');
    assert.equal(windows().length, 1, "the window alone, no dialog over it");
    await unlock(driver, "en", "Cuatro");

    if (!mountView(dataDir, view)) return t.skip("cannot mount a FUSE view here (bindfs and fusermount needed)");
    try {
      const second = () => spawnSync(headless, ["--data-dir", view, "--kdf", "8,1,1"], { input: "", encoding: "utf8" });
      const refused = second();
      assert.notEqual(refused.status, 0);
      assert.match(refused.stderr, /this data folder is open in another Pendrel/);
      // Its lock file removed (a sync client, a cleaner): placed again at once, and still refused.
      const lockFile = path.join(dataDir, "pendrel.lock");
      const mine = fs.readFileSync(lockFile, "utf8");
      fs.rmSync(lockFile);
      await waitUntil("the lock file placed again", () => fs.existsSync(lockFile));
      assert.equal(withoutRenewal(fs.readFileSync(lockFile, "utf8")), withoutRenewal(mine));
      const again = second();
      assert.notEqual(again.status, 0);
      assert.match(again.stderr, /this data folder is open in another Pendrel/);
    } finally {
      execFileSync("fusermount", ["-u", view]);
    }
    await closeWindow(driver);
    driver = null;
  });
  it("says that the disk is full, in the lawyer's words, when it has no room for its mark in the folder", async (t) => {
    const folder = fs.mkdtempSync(path.join(work, "held-full-"));
    const disk = path.join(folder, "disk");
    fs.mkdirSync(disk);
    try {
      execFileSync("mount", ["-t", "tmpfs", "-o", "size=8m,mode=0700", "pendrel-e2e-held-disk", disk], { stdio: "pipe" });
    } catch (error) {
      return t.skip(`no tmpfs can be mounted here (${String(error.stderr || error.message).trim()})`);
    }
    try {
      const dataDir = path.join(disk, "data");
      const setUp = holder(dataDir);
      await setUpFolder(setUp, "es");
      assert.equal(await setUp.close(), 0);
      const launcher = programOn(dataDir);
      // Every free byte taken.
      const filler = fs.openSync(path.join(disk, "filler"), "w");
      try {
        for (;;) fs.writeSync(filler, Buffer.alloc(1 << 16));
      } catch (error) {
        if (error.code !== "ENOSPC") throw error;
      } finally {
        fs.closeSync(filler);
      }

      driver = await openWindow(launcher);
      await waitForText(driver, "El disco que guarda la carpeta de datos de Pendrel está lleno, así que Pendrel no pudo iniciarse. " +
        "Libere espacio en él");
      assert.doesNotMatch(await driver.executeScript("return document.body.innerText"), /pendrel\.lock|No space left/);
      const answer = await call(driver, "app_status");
      assert.equal(answer.status, 400);
      assert.equal(answer.body.detail, "disk_full");
      await closeWindow(driver);
      driver = null;
    } finally {
      execFileSync("umount", ["-l", disk], { timeout: 30000 });
    }
  });

  it("says where a data folder moved while open went, and that it goes back there with Pendrel kept open", async () => {
    const folder = fs.realpathSync(fs.mkdtempSync(path.join(work, "held-moved-")));
    const dataDir = path.join(folder, "data");
    const setUp = holder(dataDir);
    await setUpFolder(setUp, "en", ["Cuatro"]);
    assert.equal(await setUp.close(), 0);

    driver = await openWindow(programOn(dataDir));
    await waitFor(driver, 'form[data-stage="locked"]');
    await unlock(driver, "en", "Cuatro");
    const moved = path.join(folder, "moved");
    fs.renameSync(dataDir, moved);
    // Opening the client writes its work session: refused, with where the folder went.
    await (await waitFor(driver, "[data-archive-card]")).click();
    await waitForText(driver, `was moved or renamed while it was open: it is now at “${moved}”`);
    await waitForText(driver, `nothing can be saved until it is back at “${dataDir}”. Keep Pendrel open and move the folder back there`);
    await closeWindow(driver);
    driver = null;
  });
});

// The program's own texts, so that each language is checked against what it says.
const tables = Object.fromEntries(
  ["en", "es"].map((code) => [code, JSON.parse(fs.readFileSync(new URL(`../../ui/src/i18n/${code}.json`, import.meta.url), "utf8"))]),
);
/** The text of `key` in `code`, with its values put in. */
const say = (code, key, values = {}) =>
  Object.entries(values).reduce((text, [name, value]) => text.replaceAll(`{{${name}}}`, value),
    key.split(".").reduce((node, part) => node[part], tables[code]));

/** The texts the window lists to be copied: each with the place it names. */
const listedTyped = (driver, css) => driver.executeScript(`return [...document.querySelectorAll(arguments[0] + " [data-typed-text]")].map((card) =>
  [card.querySelector("label span")?.innerText.trim(), card.querySelector("textarea")?.value])`, css);

/** Removes `dataDir` whole: the hold places its lock file again as soon as it is gone. */
async function deleteFolder(dataDir) {
  await waitUntil("the data folder deleted", () => {
    try {
      fs.rmSync(dataDir, { recursive: true, force: true });
    } catch {
      // the lock file placed again meanwhile: removed at the next round
    }
    return !fs.existsSync(dataDir);
  });
}

// What was typed when the data folder goes away while open: moved, the words ask it back with the
// window kept open, and once it is back every text typed saves (read back by another program); the
// document's way back to its list asks, as every way out does, when its save fails. Deleted, the
// window's close first lists each text typed, to be copied. Taken over, the screen that says so
// lists every text that made a way out ask, each with where it was typed.
describe("typed work when the data folder goes away", { skip }, () => {
  let driver = null;
  after(async () => {
    await closeWindow(driver);
  });

  /** Opens the window on a new data folder in `locale` with the clients named; answers the folder and their ids. */
  async function openOn(prefix, locale, clients, more = async () => undefined) {
    const folder = fs.realpathSync(fs.mkdtempSync(path.join(work, prefix)));
    const dataDir = path.join(folder, "data");
    const setUp = holder(dataDir);
    const ids = (await setUpFolder(setUp, locale, clients)).map((created) => created.archive.id);
    const extra = await more(setUp, ids);
    assert.equal(await setUp.close(), 0);
    driver = await openWindow(programOn(dataDir));
    await waitOn(driver, 'form[data-stage="locked"]');
    await typeInto(driver, "password", password);
    await clickButton(driver, locale === "es" ? "Abrir" : "Open");
    await waitOn(driver, '[data-view="home"]');
    return { folder, dataDir, ids, extra };
  }

  const focusedAction = () => driver.executeScript("return document.activeElement?.dataset.action ?? document.activeElement?.tagName");
  /** Saves the document with Enter on its Save button, focused. */
  const saveByKeys = async () => {
    await driver.executeScript("document.querySelector('[data-action=\"document-save\"]').focus()");
    await driver.actions().sendKeys(Key.ENTER).perform();
  };

  const tab = async (name) => {
    await press(driver, `#archive-tab-panel-tab-${name}`);
    await waitOn(driver, `[data-archive-tab="${name}"]`);
  };

  for (const code of ["en", "es"]) {
    it(`(${code}) a folder moved while a client is open: the words ask it back with Pendrel open, and then every text typed saves`, async () => {
      const { folder, dataDir, ids: [client] } = await openOn("typed-moved-", code, ["Cinco"]);
      await press(driver, `[data-archive-card="${client}"]`);
      await waitOn(driver, "[data-session-running]");
      // A document made before the folder goes, and left as made.
      await tab("documents");
      await press(driver, '[data-action="new-document"]');
      await press(driver, "[data-template-card]");
      const docId = await (await waitOn(driver, "[data-document-id]")).getAttribute("data-document-id");
      await press(driver, '[data-action="document-back"]');
      await waitOn(driver, `[data-document-row="${docId}"]`);

      const moved = path.join(folder, "moved");
      fs.renameSync(dataDir, moved);
      const words = say(code, "errors.data_folder_moved_to", { now: moved, folder: dataDir });
      // They lead to what keeps the typing: the folder moved back with Pendrel still open.
      assert.ok(words.includes(code === "es" ? "Mantenga Pendrel abierto y devuelva la carpeta a ese lugar: lo que escribió sigue en la pantalla"
        : "Keep Pendrel open and move the folder back there: what you typed stays on the screen"), words);
      const note = code === "es" ? "Llamar al perito el lunes" : "Call the expert on Monday";
      await tab("notes");
      await fill(driver, 'textarea[name="note-composer"]', note);
      await press(driver, '[data-action="add-note"]');
      await waitForText(driver, words);
      await tab("details");
      await fill(driver, '[data-details-tab] input[name="reference"]', "EXP-77");
      await press(driver, '[data-action="save-details"]');
      await waitForText(driver, words);
      await tab("documents");
      await press(driver, `[data-document-row="${docId}"] [data-action="open-document"]`);
      await fill(driver, "[data-document-title]", "Contrato 77");
      // Saved by keys, the button keeps focus, whether the save fails or goes through.
      await saveByKeys();
      await waitOn(driver, '[data-document-msg="error"]', { text: new RegExp(words.slice(0, 40).replace(/[.*+?^${}()|[\]\\]/g, "\\$&")) });
      assert.equal(await focusedAction(), "document-save");
      // Back to the list asks, as every way out does; kept on, it stays as typed.
      await press(driver, '[data-action="document-back"]');
      const question = await waitOn(driver, "[data-save-failed-prompt]");
      assert.ok((await question.getText()).includes(say(code, "common.saveFailedText")));
      await press(driver, '[data-save-failed-prompt] [data-action="keep-editing"]');
      await waitGone(driver, "[data-save-failed-prompt]");
      assert.equal(await driver.executeScript("return document.querySelector('[data-document-title]').value"), "Contrato 77");

      // As the words say: moved back with Pendrel still open, everything typed saves.
      fs.renameSync(moved, dataDir);
      await saveByKeys();
      await waitOn(driver, '[data-document-msg="success"]');
      assert.equal(await focusedAction(), "document-save");
      await press(driver, '[data-action="document-back"]');
      await waitOn(driver, `[data-document-row="${docId}"]`);
      await tab("details");
      await press(driver, '[data-action="save-details"]');
      await waitOn(driver, '[data-details-tab] [role="status"]', { text: new RegExp(say(code, "common.saved")) });
      await tab("notes");
      await press(driver, '[data-action="add-note"]');
      await waitOn(driver, "[data-note-body]", { text: new RegExp(`^${note}$`) });
      await closeWindow(driver);
      driver = null;

      // Read back from the folder by another program.
      const check = holder(dataDir);
      await check.ok("unlock", { password });
      assert.deepEqual((await check.ok("list_notes", { archiveId: client, caseFilter: "all" })).map((n) => n.body), [note]);
      assert.equal((await check.ok("get_archive", { id: client })).archive.reference, "EXP-77");
      assert.equal((await check.ok("get_document", { id: docId })).title, "Contrato 77");
      assert.equal(await check.close(), 0);
    });
  }

  it("a folder deleted while open: the window's close first lists what was typed, to be copied", async () => {
    const { dataDir, ids: [client] } = await openOn("typed-deleted-", "es", ["Seis"]);
    await press(driver, `[data-archive-card="${client}"]`);
    await waitOn(driver, "[data-session-running]");
    await deleteFolder(dataDir);
    const note = "Pedir copia sellada";
    await fill(driver, 'textarea[name="note-composer"]', note);
    await press(driver, '[data-action="add-note"]');
    await waitForText(driver, say("es", "errors.data_folder_deleted", { folder: dataDir }));
    await tab("details");
    await fill(driver, '[data-details-tab] input[name="reference"]', "EXP-88");
    closeFromWindowManager(findWindows()[0]);
    await waitOn(driver, "[data-deleted-folder-typed]");
    const details = say("es", "takenFolder.inClient", { what: say("es", "takenFolder.details"), client: "Seis" });
    const newNote = say("es", "takenFolder.inClient", { what: say("es", "takenFolder.newNote"), client: "Seis" });
    const listed = await listedTyped(driver, "[data-deleted-folder-typed]");
    assert.deepEqual(listed.map(([place]) => place).sort(), [details, newNote].sort());
    assert.deepEqual(listed.find(([place]) => place === newNote)[1], note);
    assert.ok(listed.find(([place]) => place === details)[1].includes("EXP-88"));
    assert.deepEqual(await violations(driver), []);
    // Kept on, nothing goes; asked again, it lists them again, and then closes.
    await press(driver, '[data-deleted-folder-typed] [data-action="keep-working"]');
    await waitGone(driver, "[data-deleted-folder-typed]");
    await waitOn(driver, 'textarea[name="note-composer"], [data-details-tab]');
    closeFromWindowManager(findWindows()[0]);
    // Pressed from the page after the script answered: the window goes at once, and a press the
    // driver waits on would lose its answer with it.
    const close = await waitOn(driver, '[data-deleted-folder-typed] [data-action="close-window"]');
    await driver.executeScript("const button = arguments[0]; setTimeout(() => button.click(), 0);", close);
    await waitWindowGone();
    await closeWindow(driver);
    driver = null;
  });

  // What a way out asks about is what the taken-over screen lists, each with where it was typed.
  const takeOvers = [
    {
      name: "the settings and the research of the main view",
      code: "en",
      clients: [],
      async type(code) {
        await clickLabelled(driver, say(code, "research.nav"), "header");
        await fill(driver, '[data-view="research"] [data-field="query"]', "tenancy deposit");
        await clickLabelled(driver, say(code, "home.settings"), "header");
        await waitOn(driver, '[data-view="settings"] [data-rate-row]');
        const first = await driver.executeScript("return document.querySelector('[data-rate-row]').dataset.rateRow");
        const was = await driver.executeScript(
          "return document.querySelector(`[data-rate-row='${arguments[0]}'] [data-field='name_en']`).value", first);
        await fill(driver, `[data-rate-row="${first}"] [data-field="name_en"]`, "Phone advice");
        await press(driver, '[data-action="new-rate"]');
        await fill(driver, '[data-rate-row="new"] [data-field="name_es"]', "Vista");
        await fill(driver, '[data-rate-row="new"] [data-field="name_en"]', "Hearing");
        await fill(driver, '[data-default-row="custom.city"] input', "Ponce");
        await press(driver, '[data-action="new-template"]');
        await fill(driver, 'textarea[name="template-description"], input[name="template-description"]', "For tenants");
        return [
          [say(code, "takenFolder.researchSearch"), /tenancy deposit/],
          [say(code, "takenFolder.rateEdit", { name: was }), /Phone advice/],
          [say(code, "takenFolder.rateNew"), /Vista[\s\S]*Hearing/],
          [say(code, "takenFolder.fieldDefault", { label: "City" }), /^Ponce$/],
          [say(code, "takenFolder.template", { name: "" }), /For tenants/],
        ];
      },
    },
    {
      name: "a correction's minutes and a client's research",
      code: "es",
      clients: ["Siete"],
      async more(owner, [client]) {
        const opened = await owner.ok("open_archive", { id: client });
        await owner.ok("close_session", { sessionId: opened.session.id, lines: [{ revision_type_id: "consultation" }], summary: null, caseId: null });
        return opened.session.id;
      },
      async type(code, [client], session) {
        await press(driver, `[data-archive-card="${client}"]`);
        await waitOn(driver, "[data-session-running]");
        await tab("research");
        await press(driver, '[data-subtab="search"]');
        await fill(driver, '[data-research-search] [data-field="query"]', "fianza arrendamiento");
        await tab("history");
        await press(driver, `[data-session-row="${session}"] [data-action="edit-session"]`);
        await fill(driver, '[data-edit-line="0"] [data-field="minutes"]', "45");
        const ofClient = (key) => say(code, "takenFolder.inClient", { what: key, client: "Siete" });
        return [
          [ofClient(say(code, "takenFolder.researchSearch")), /fianza arrendamiento/],
          [new RegExp(`^${say(code, "takenFolder.sessionEdit", { when: ".*" })} del cliente «Siete»$`), /45 min/],
        ];
      },
    },
    {
      name: "the name of a template saved from a client's document",
      code: "en",
      clients: ["Ocho"],
      async type(code, [client]) {
        await press(driver, `[data-archive-card="${client}"]`);
        await waitOn(driver, "[data-session-running]");
        await tab("documents");
        await press(driver, '[data-action="new-document"]');
        await press(driver, "[data-template-card]");
        await waitOn(driver, '[data-view="document-editor"] .doc-paper');
        const title = await driver.executeScript("return document.querySelector('[data-document-title]').value");
        await press(driver, `button[title="${say(code, "documents.saveAsTemplate")}"]`);
        await fill(driver, '[data-dialog="save-as-template"] input[name="template-name"]', "Lease for tenants");
        const what = say(code, "takenFolder.templateFromDocument", { title });
        return [[say(code, "takenFolder.inClient", { what, client: "Ocho" }), /^Lease for tenants$/]];
      },
    },
  ];
  for (const takeOver of takeOvers) {
    it(`(${takeOver.code}) the taken-over screen lists ${takeOver.name}`, async () => {
      const { code } = takeOver;
      const { dataDir, ids, extra } = await openOn("typed-taken-", code, takeOver.clients, takeOver.more);
      const expected = await takeOver.type(code, ids, extra);
      placeLock(dataDir, strangerOn("office-pc"));
      await waitOn(driver, '[data-stage="taken"] [data-taken-typed]');
      const listed = await listedTyped(driver, '[data-stage="taken"]');
      assert.equal(listed.length, expected.length, JSON.stringify(listed));
      for (const [place, text] of expected) {
        const found = listed.find(([shown]) => (place instanceof RegExp ? place.test(shown) : shown === place));
        assert.ok(found, `${place} in ${JSON.stringify(listed)}`);
        assert.match(found[1], text);
      }
      await closeWindow(driver);
      driver = null;
    });
  }
});
