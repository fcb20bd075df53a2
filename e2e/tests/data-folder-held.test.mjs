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
import { call, closeWindow, openWindow, program, waitUntil } from "./helpers.mjs";
import { button, clickButton, typeInto, waitFor, waitForText, windows } from "./first-run-helpers.mjs";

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

  it("says where a data folder moved while open went, and that it goes back there before a new start", async () => {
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
    await waitForText(driver, `Pendrel opens its data only at “${dataDir}”: close Pendrel, move the folder back there, then start Pendrel again.`);
    await closeWindow(driver);
    driver = null;
  });
});
