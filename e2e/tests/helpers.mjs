// Shared by the end-to-end tests: opening the real window through WebKitWebDriver and calling
// commands from inside the page, the way the interface's bridge does.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Builder, Capabilities } from "selenium-webdriver";

import { processesOf, processRuns } from "../tools/processes.mjs";

export { processRuns };

export const program = process.env.PENDREL_BIN;
const server = process.env.PENDREL_WEBDRIVER;
const x11 = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "tools", "x11.py");
/** The Python interpreter that e2e/run chose for the X11 helper. */
export const python = process.env.PENDREL_E2E_PYTHON || "python3";
// The stand-in program some tests start beside the real one.
const stubProgram = path.join(path.dirname(program ?? ""), "pendrel-e2e-stub");

/** Rejects when `promise` takes longer than `ms`: a hung session must fail, not hang CI. */
export function within(ms, what, promise) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

/** Polls `test` (sync or async) every 50 ms until it answers a true value; fails after `ms`. */
export async function waitUntil(what, test, ms = 15000) {
  const limit = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > limit) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * Ids of the running processes of this run's programs (the program under test and the stand-in
 * beside it), optionally only those on the data folder `dataDir`. A process that ends while it
 * is looked at, or has ended and waits to be reaped, is not counted; one whose first thread has
 * ended while another still runs is.
 */
export function programProcesses(dataDir = null) {
  const given = [`E2E_WORK=${process.env.E2E_WORK}`];
  if (dataDir !== null) given.push(`PENDREL_DATA_DIR=${dataDir}`);
  return processesOf([program, stubProgram], given);
}

// The driver holds one session at a time. A test file stopped at its time limit leaves its
// session behind; the next window ends it first, rather than failing every file after it.
const sessionStartLimit = 120000;
const sessionFile = process.env.E2E_WORK ? path.join(process.env.E2E_WORK, "webdriver-session") : null;

async function endLeftoverSession() {
  if (!sessionFile || !fs.existsSync(sessionFile)) return;
  const id = fs.readFileSync(sessionFile, "utf8").trim();
  fs.rmSync(sessionFile, { force: true });
  if (!/^[\w-]+$/.test(id)) return;
  await fetch(`${server}/session/${id}`, { method: "DELETE", signal: AbortSignal.timeout(30000) }).catch(() => {});
}

/**
 * Asks the driver for a session within the start limit. A loaded machine may take a while to
 * start a sanitized program and its web processes; a session that comes into being after the
 * limit is ended at once, so that it does not hold the driver's only session.
 */
async function startSession(caps, before) {
  const starting = new Builder().usingServer(server).withCapabilities(caps).build();
  return within(sessionStartLimit, "session start", starting).catch((error) => {
    starting.then((late) => late.quit(), () => {}).catch(() => {});
    // A program that started but never took the session (stuck before its window) would hold the
    // driver's answer, and with it this test file, until the file's own time limit: ended, the
    // driver answers the start with an error.
    for (const pid of programProcesses().filter((p) => !before.has(p))) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // ended meanwhile
      }
    }
    throw error;
  });
}

/**
 * Starts the program under automation and waits until the interface has rendered. `binary` is
 * the program, or a launcher that starts it. The processes that the session started are kept
 * on the driver, so that closeWindow can wait for them to end.
 */
export async function openWindow(binary = program) {
  if (!program || !server) throw new Error("run through e2e/run");
  const caps = new Capabilities();
  caps.set("browserName", "pendrel");
  caps.set("webkitgtk:browserOptions", { binary, args: ["--automation"] });
  await endLeftoverSession();
  const before = new Set(programProcesses());
  let driver;
  try {
    driver = await startSession(caps, before);
  } catch (error) {
    // The driver hands the program a port for its automation that it found free a moment before;
    // another program may take it first ("Address already in use" in the driver's log), and then
    // the session never starts. The stuck program is ended by now: a second start gets a new port.
    console.log(`# ${error.message}: starting the session once more`);
    driver = await startSession(caps, before);
  }
  driver.programPids = programProcesses().filter((pid) => !before.has(pid));
  if (sessionFile) fs.writeFileSync(sessionFile, (await driver.getSession()).getId());
  await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000, implicit: 0 });
  await driver.wait(
    () => driver.executeScript("return document.readyState === 'complete' && !!document.querySelector('#root > *')"),
    30000, "the interface did not render");
  return driver;
}

/**
 * A screenshot of the page (PNG, base64). The engine answers it after the page's next paint,
 * and a page drawn without GPU compositing paints only when something on it changes: a one-pixel
 * mark in the corner, nearly transparent, changes every frame meanwhile, and goes afterwards.
 */
export async function screenshot(driver) {
  await driver.executeScript(`
    const mark = document.createElement("div");
    mark.id = "__e2e-paint";
    mark.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
    document.documentElement.appendChild(mark);
    let odd = false;
    mark.dataset.timer = String(setInterval(() => {
      odd = !odd;
      mark.style.background = odd ? "rgba(0,0,0,0.02)" : "rgba(0,0,0,0.01)";
    }, 16));`);
  try {
    return await within(20000, "screenshot", driver.takeScreenshot());
  } finally {
    await driver.executeScript(`
      const mark = document.getElementById("__e2e-paint");
      if (mark) { clearInterval(Number(mark.dataset.timer)); mark.remove(); }`).catch(() => {});
  }
}

/**
 * Ends the session and waits until the program it started has ended, so that the next window
 * never meets the last one still running on the same data folder (it would hand its start over
 * to it). A session whose program already ended may answer its end with an error: ignored.
 */
export async function closeWindow(driver) {
  if (!driver) return;
  const id = await driver.getSession().then((session) => session.getId(), () => null);
  await within(30000, "session end", driver.quit()).catch(() => {});
  if (sessionFile && id !== null && fs.existsSync(sessionFile) && fs.readFileSync(sessionFile, "utf8") === id) {
    fs.rmSync(sessionFile, { force: true });
  }
  const pids = driver.programPids ?? [];
  await waitUntil(`the program of the closed session (${pids.join(", ")}) to end`,
    () => pids.every((pid) => !processRuns(pid)), 30000);
}

/** Ids of the mapped top-level windows titled `title` (windows that vanish meanwhile are skipped). */
export function findWindows(title = "Pendrel") {
  return execFileSync(python, [x11, "find", title], { encoding: "utf8", timeout: 30000 })
    .split("\n").filter(Boolean);
}

/**
 * Sends the window manager's close request (the title bar's close button) to a window. A window
 * destroyed meanwhile is not an error: there is nothing left to close.
 */
export function closeFromWindowManager(window) {
  execFileSync(python, [x11, "close", String(window)], { timeout: 30000 });
}

/** Drops files on a window as a file manager does; fails when the window does not take them. */
export function dropOnto(window, files) {
  execFileSync(python, [x11, "drop", String(window), ...files], { encoding: "utf8", timeout: 60000 });
}

/** The text selected now in any window of the display (its PRIMARY selection); "" when none is. */
export function selectedText() {
  return execFileSync(python, [x11, "selected"], { encoding: "utf8", timeout: 30000 });
}

/**
 * Calls a command from the page over the ipc scheme, as the bridge does. Answers
 * {ok, status, type, body, ms}: body parsed when JSON.
 */
export function call(driver, command, args = {}) {
  return driver.executeAsyncScript(
    `const [command, args, done] = arguments;
     const started = performance.now();
     fetch("ipc://localhost/" + encodeURIComponent(command), {
       method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(args),
     }).then(async (r) => {
       const type = r.headers.get("Content-Type") || "";
       const text = await r.text();
       const body = type.startsWith("application/json") ? JSON.parse(text) : text;
       done({ ok: r.ok, status: r.status, type, body, ms: performance.now() - started });
     }, (e) => done({ ok: false, status: 0, type: "", body: "fetch failed: " + e, ms: 0 }));`,
    command, args);
}

/** Starts recording the events the shell delivers to the page (wraps its receiver). */
export function recordEvents(driver) {
  return driver.executeScript(`
    if (!window.__e2eEvents) {
      window.__e2eEvents = [];
      const receiver = window.__pendrelEmit;
      window.__pendrelEmit = (name, payload) => {
        window.__e2eEvents.push({ name, payload });
        return receiver && receiver(name, payload);
      };
    }
    window.__e2eEvents.length = 0;`);
}

export async function recordedEvents(driver, waitForCount = 0, ms = 30000) {
  if (waitForCount > 0) {
    await driver.wait(() => driver.executeScript("return window.__e2eEvents.length").then((n) => n >= waitForCount),
      ms).catch(() => {});
  }
  return driver.executeScript("return window.__e2eEvents");
}

/** True when the program runs over the stand-in backend of the shell's tests. */
export async function hasStubBackend(driver) {
  const answer = await call(driver, "stub_echo", {});
  return answer.ok;
}
