// The window's memory over many view switches: home, an archive, home, the settings, home, and
// so on, 100 switches. After every 10 it adds up the proportional memory (PSS) of the program
// and every process it started (the web engine's), and prints the growth next to its goals.
// Run by a developer on a release build, inside the end-to-end harness (CI does not run it):
//
//   PENDREL_E2E_TEST_TIMEOUT=900000 bash e2e/run build/release/bin/pendrel bench/window-memory.mjs
//
// PENDREL_SWITCHES changes the number of switches. PENDREL_MEMORY_PROBE=1 also counts, from
// inside the page, what it holds after the first round, the second and the last (listeners on
// long-lived targets, active timers, observers and workers, object URLs, elements in the document
// and detached ones still alive), and fails when a later round kept any of them.
// Two variants tell the page's share from the engine's: PENDREL_MEMORY_CHURN=1 repeats the
// switches after the first round as bare markup without the interface's scripts, and
// PENDREL_MEMORY_IN_PAGE=1 runs them from a script inside the page instead of step by step
// through the driver. Each line also gives the anonymous memory (the heaps) of every process,
// which other programs on the machine do not move as they move PSS and USS.
import { it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";

import { closeWindow, openWindow } from "../e2e/tests/helpers.mjs";
import { canPrepare, prepareDataFolder, unlockThroughScreen } from "../e2e/tests/archives-helpers.mjs";
import { programProcesses } from "../e2e/tests/first-run-helpers.mjs";
import { installProbe, probeCounts } from "./window-probe.mjs";

const SWITCHES = Number(process.env.PENDREL_SWITCHES ?? 100);
const GOAL_GROWTH_MB = 20;

/** The process and every process below it. */
function descendants(root) {
  const parent = new Map();
  for (const name of fs.readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "latin1");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const found = [root];
  for (let i = 0; i < found.length; i++) {
    for (const [child, ppid] of parent) if (ppid === found[i] && !found.includes(child)) found.push(child);
  }
  return found;
}

/**
 * PSS, USS and anonymous memory of the program's processes in MB (10^6 bytes), and each one's PSS
 * and anonymous memory by name ("PSS/anonymous"). Anonymous memory (the heaps: the scripts', the
 * allocator's, the program's) is private to each process, so unlike PSS and USS it does not move
 * as other programs on the machine map and unmap the same libraries: on a shared machine it is
 * the figure that shows what the walk keeps.
 */
function memory() {
  const [program] = programProcesses();
  assert.ok(program, "the program's process");
  let pss = 0;
  let uss = 0;
  let anon = 0;
  const parts = [];
  for (const pid of descendants(program)) {
    try {
      const fields = {};
      for (const line of fs.readFileSync(`/proc/${pid}/smaps_rollup`, "latin1").split("\n")) {
        const m = /^(\w+):\s+(\d+) kB/.exec(line);
        if (m) fields[m[1]] = Number(m[2]);
      }
      const name = fs.readFileSync(`/proc/${pid}/comm`, "latin1").trim();
      const rssAnon = /^RssAnon:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, "latin1"));
      anon += rssAnon ? Number(rssAnon[1]) : 0;
      pss += fields.Pss ?? 0;
      uss += (fields.Private_Clean ?? 0) + (fields.Private_Dirty ?? 0);
      parts.push(`${name} ${(((fields.Pss ?? 0) * 1024) / 1e6).toFixed(0)}/${rssAnon ? ((Number(rssAnon[1]) * 1024) / 1e6).toFixed(0) : "?"}`);
    } catch {
      // gone meanwhile
    }
  }
  return { pss: (pss * 1024) / 1e6, uss: (uss * 1024) / 1e6, anon: (anon * 1024) / 1e6, parts: parts.join(", ") };
}

/**
 * The memory the program's processes would hold alone on the machine, in MB: every physical page
 * any of them maps, counted once (from /proc/PID/pagemap; needs root, else null). PSS and USS move
 * as other programs that map the same libraries (other web engines) start and end; this does not.
 */
function alone() {
  const [program] = programProcesses();
  const frames = new Set();
  for (const pid of descendants(program)) {
    let pagemap;
    try {
      pagemap = fs.openSync(`/proc/${pid}/pagemap`, "r");
      let span = null;
      for (const line of fs.readFileSync(`/proc/${pid}/smaps`, "latin1").split("\n")) {
        const head = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
        if (head) span = [parseInt(head[1], 16), parseInt(head[2], 16)];
        const rss = /^Rss:\s+(\d+) kB/.exec(line);
        if (!rss || Number(rss[1]) === 0 || !span) continue;
        const pages = (span[1] - span[0]) / 4096;
        const buffer = Buffer.alloc(pages * 8);
        fs.readSync(pagemap, buffer, 0, buffer.length, (span[0] / 4096) * 8);
        for (let i = 0; i < pages; i++) {
          const high = buffer.readUInt32LE(i * 8 + 4);
          if (high & 0x80000000) frames.add((high & 0x7fffff) * 2 ** 32 + buffer.readUInt32LE(i * 8));
        }
      }
    } catch {
      // gone meanwhile, or not readable
    } finally {
      if (pagemap !== undefined) fs.closeSync(pagemap);
    }
  }
  if (frames.size === 0 || (frames.size === 1 && frames.has(0))) return null;
  return (frames.size * 4096) / 1e6;
}

/** PSS in kB of each mapping name ([anonymous] for unnamed ones) of each of the program's processes. */
function mappings() {
  const [program] = programProcesses();
  const byProcess = {};
  for (const pid of descendants(program)) {
    try {
      const name = `${fs.readFileSync(`/proc/${pid}/comm`, "latin1").trim()}`;
      const sizes = {};
      let current = "[anonymous]";
      for (const line of fs.readFileSync(`/proc/${pid}/smaps`, "latin1").split("\n")) {
        const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
        if (head) current = head[1] || "[anonymous]";
        const pss = /^Pss:\s+(\d+) kB/.exec(line);
        if (pss) sizes[current] = (sizes[current] ?? 0) + Number(pss[1]);
      }
      byProcess[name] = sizes;
    } catch {
      // gone meanwhile
    }
  }
  return byProcess;
}

/** The mappings whose PSS changed the most between two snapshots, as text. */
function mappingGrowth(before, after) {
  const lines = [];
  for (const [process, sizes] of Object.entries(after)) {
    const old = before[process] ?? {};
    const changes = Object.keys({ ...old, ...sizes })
      .map((name) => [name, (sizes[name] ?? 0) - (old[name] ?? 0)])
      .filter(([, kb]) => Math.abs(kb) >= 500)
      .sort((a, b) => Math.abs(b[1]) - Math.abs(a[1]))
      .slice(0, 8);
    if (changes.length > 0) lines.push(`  ${process}: ${changes.map(([n, kb]) => `${n} ${kb > 0 ? "+" : ""}${(kb / 1000).toFixed(1)}`).join(", ")}`);
  }
  return lines.join("\n");
}

// The walk finds and presses its controls inside the page and hands the driver no element, so
// that the elements counted as still alive are held by the page alone, not by the driver's own
// table of the elements it was given.
const ABSENT = "absent";
async function whenReady(driver, what, script, ...args) {
  const limit = Date.now() + 30000;
  for (;;) {
    const answer = await driver.executeScript(script, ...args);
    if (answer !== ABSENT) return answer;
    if (Date.now() > limit) throw new Error(`${what}: not within 30 s`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
const present = (driver, css) =>
  whenReady(driver, css, `return document.querySelector(arguments[0]) ? true : "${ABSENT}"`, css);
const gone = (driver, css) =>
  whenReady(driver, `${css} gone`, `return document.querySelector(arguments[0]) ? "${ABSENT}" : true`, css);
/** Presses the first enabled control matching `css` (and showing `label`, when given). */
const press = (driver, css, label = null) =>
  whenReady(
    driver,
    `${css}${label ? ` "${label}"` : ""}`,
    `const [css, label] = arguments;
     const found = [...document.querySelectorAll(css)].find((e) => !e.disabled && (label === null || e.innerText.trim() === label));
     if (!found) return "${ABSENT}";
     found.scrollIntoView({ block: "center" });
     found.focus();
     found.click();
     return true;`,
    css,
    label,
  );

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

it(`memory over ${SWITCHES} view switches`, { timeout: 30 * 60 * 1000 }, async () => {
  assert.ok(canPrepare(), "pendrel-headless must sit beside the program");
  const [created] = prepareDataFolder([
    { cmd: "create_archive", args: { input: { kind: "entity", display_name: "Alvarez Holdings", reference: "", person: null, entity: null } } },
    { cmd: "create_archive", args: { input: { kind: "entity", display_name: "Beltrán e Hijos", reference: "", person: null, entity: null } } },
  ]);
  const archiveId = created.archive.id;
  const driver = await openWindow();
  try {
    await unlockThroughScreen(driver);
    await present(driver, '[data-view="home"]');

    // One step of the walk, from home: home -> archive -> home -> settings -> home.
    const steps = [
      async () => {
        await press(driver, `[data-archive-card="${archiveId}"]`);
        await present(driver, "[data-session-running]");
      },
      async () => {
        await press(driver, '[data-action="close-archive"]');
        await present(driver, '[data-close-dialog="open"] [data-option-amount]');
        await press(driver, '[data-close-option="no_charge"] [data-action="close-type"]');
        await gone(driver, "[data-close-dialog]");
        await present(driver, '[data-view="home"]');
      },
      async () => {
        await press(driver, "header button", "Settings");
        await present(driver, '[data-view="settings"]');
      },
      async () => {
        await press(driver, "header button");
        await present(driver, '[data-view="home"]');
      },
    ];

    // PENDREL_MEMORY_CHURN=1: after the first round, the same switching without the interface's
    // code: each view's markup as the first round left it is parsed into a container of its own
    // and replaced by the next one, so that the engine makes and drops as many elements of the
    // same kinds and styles as a switch does, with none of the page's scripts running. Growth
    // here is the engine's own.
    const churning = Boolean(process.env.PENDREL_MEMORY_CHURN);
    const markup = [];
    if (churning) {
      const capture = async () =>
        markup.push(await driver.executeScript("return document.querySelector('#root').innerHTML"));
      const shown = steps.map((step) => async () => {
        await step();
        await capture();
      });
      steps.splice(0, steps.length, ...shown);
    }
    const churn = (i) =>
      driver.executeScript(
        `let box = document.querySelector("#churn");
         if (!box) {
           document.querySelector("#root").style.display = "none";
           box = document.createElement("div");
           box.id = "churn";
           document.body.append(box);
         }
         box.innerHTML = arguments[0];
         return box.getElementsByTagName("*").length;`,
        markup[i % markup.length],
      );

    // PENDREL_MEMORY_IN_PAGE=1: after the first round, the same steps pressed and awaited by a
    // script inside the page, ten switches per call, so that the driver's own work (a call and
    // its evaluation in the page for every poll of every step) is not counted with the page's.
    const inPage = Boolean(process.env.PENDREL_MEMORY_IN_PAGE);
    const switchInPage = (from, count) =>
      driver.executeAsyncScript(
        `const [archiveId, from, count] = arguments;
         const done = arguments[arguments.length - 1];
         const q = (css) => document.querySelector(css);
         const wait = (what, test) => new Promise((resolve, reject) => {
           const limit = Date.now() + 30000;
           const tick = () => {
             const found = test();
             if (found) resolve(found);
             else if (Date.now() > limit) reject(new Error(what + ": not within 30 s"));
             else setTimeout(tick, 50);
           };
           tick();
         });
         const press = async (css, label = null) => {
           const found = await wait(css, () => [...document.querySelectorAll(css)]
             .find((e) => !e.disabled && (label === null || e.innerText.trim() === label)));
           found.scrollIntoView({ block: "center" });
           found.focus();
           found.click();
         };
         const steps = [
           async () => {
             await press('[data-archive-card="' + archiveId + '"]');
             await wait("the session", () => q("[data-session-running]"));
           },
           async () => {
             await press('[data-action="close-archive"]');
             await wait("the close dialog", () => q('[data-close-dialog="open"] [data-option-amount]'));
             await press('[data-close-option="no_charge"] [data-action="close-type"]');
             await wait("the close dialog gone", () => !q("[data-close-dialog]"));
             await wait("home", () => q('[data-view="home"]'));
           },
           async () => {
             await press("header button", "Settings");
             await wait("the settings", () => q('[data-view="settings"]'));
           },
           async () => {
             await press("header button");
             await wait("home", () => q('[data-view="home"]'));
           },
         ];
         (async () => {
           for (let i = from; i < from + count; i++) await steps[i % steps.length]();
         })().then(() => done(true), (error) => done(String(error)));`,
        archiveId,
        from,
        count,
      );
    if (inPage) await driver.manage().setTimeouts({ script: 600000 });

    const probing = Boolean(process.env.PENDREL_MEMORY_PROBE);
    if (probing) await installProbe(driver, true);
    const counts = [];
    const probe = async (label) => {
      if (!probing) return;
      const now = await probeCounts(driver, true);
      counts.push([label, now]);
      console.log(`page after ${label}: ${JSON.stringify(now)}`);
    };

    await pause(3000);
    const start = memory();
    const startAlone = alone();
    // PENDREL_MEMORY_DETAIL=1: which mappings grew (MB), per process, at the end.
    const detail = Boolean(process.env.PENDREL_MEMORY_DETAIL);
    const startMappings = detail ? mappings() : null;
    console.log(`home after unlocking: anonymous ${start.anon.toFixed(0)} MB, PSS ${start.pss.toFixed(0)} MB, USS ${start.uss.toFixed(0)} MB (${start.parts})`);
    const started = Date.now();
    let last = start;
    // Home after the first round: every view has been shown once (its code compiled, its data
    // read). Growth from here on is what the switches keep.
    let warm = null;
    let warmAlone = null;
    for (let done = 1; done <= SWITCHES; done++) {
      if (churning && done > steps.length) await churn(done - 1);
      else if (inPage && done > steps.length) {
        // Up to the next measurement (or the second round's count), in one call.
        const upTo = Math.min(SWITCHES, Math.ceil(done / 10) * 10, done <= 2 * steps.length ? 2 * steps.length : Infinity);
        const answer = await switchInPage(done - 1, upTo - done + 1);
        assert.equal(answer, true, `switches ${done} to ${upTo} inside the page`);
        done = upTo;
      } else await steps[(done - 1) % steps.length]();
      if (done === 2 * steps.length) await probe("the second round");
      if (done === steps.length) {
        await probe("the first round");
        await pause(1000);
        warm = memory();
        warmAlone = alone();
        console.log(`home after the first round: anonymous ${warm.anon.toFixed(0)} MB, PSS ${warm.pss.toFixed(0)} MB, USS ${warm.uss.toFixed(0)} MB (${warm.parts})`);
      }
      if (done % 10 === 0 || done === SWITCHES) {
        await pause(1000);
        last = memory();
        const nowAlone = alone();
        console.log(`after ${String(done).padStart(3)} switches: ${nowAlone === null ? "" : `alone ${nowAlone.toFixed(0)} MB, `}` +
          `anonymous ${last.anon.toFixed(0)} MB (+${(last.anon - start.anon).toFixed(0)}), PSS ${last.pss.toFixed(0)} MB (+${(last.pss - start.pss).toFixed(0)}), ` +
          `USS ${last.uss.toFixed(0)} MB (+${(last.uss - start.uss).toFixed(0)}) (${last.parts})`);
      }
    }
    // Back home, and time for the engine to collect what the walk left.
    while (!churning && !(await driver.executeScript("return !!document.querySelector('[data-view=\"home\"]')"))) await steps[3]();
    await pause(5000);
    await probe(`${SWITCHES} switches`);
    const end = memory();
    const endAlone = alone();
    const growth = end.pss - start.pss;
    if (detail) console.log(`what grew (PSS, MB):\n${mappingGrowth(startMappings, mappings())}`);
    console.log(`${SWITCHES} switches in ${((Date.now() - started) / 1000).toFixed(0)} s`);
    // The memory at home is judged against a blank window's, measured in turns with the program
    // (bench/window-startup.sh); here it is only shown.
    console.log(`PSS at home at the start       ${start.pss.toFixed(0)} MB`);
    console.log(`PSS at home after the switches ${end.pss.toFixed(0)} MB (${end.parts})`);
    console.log(`growth after ${SWITCHES} switches      ${growth.toFixed(0)} MB (USS ${(end.uss - start.uss).toFixed(0)} MB)   ` +
      `goal < ${GOAL_GROWTH_MB} MB: ${growth < GOAL_GROWTH_MB ? "met" : "NOT met"}`);
    if (startAlone !== null && endAlone !== null) {
      const grown = endAlone - startAlone;
      console.log(`alone at home at the start     ${startAlone.toFixed(0)} MB`);
      console.log(`alone growth after ${SWITCHES} switches ${grown.toFixed(0)} MB   goal < ${GOAL_GROWTH_MB} MB: ${grown < GOAL_GROWTH_MB ? "met" : "NOT met"}`);
    }
    console.log(`anonymous growth after ${SWITCHES} switches ${(end.anon - start.anon).toFixed(0)} MB` +
      (warm ? `, after the first round ${(end.anon - warm.anon).toFixed(0)} MB` : ""));
    // The first round compiles each view's code and reads its data once: what is kept after it
    // is the growth judged.
    if (warm && warmAlone !== null && endAlone !== null && startAlone !== null) {
      const later = endAlone - warmAlone;
      console.log(`first round alone ${(warmAlone - startAlone).toFixed(0)} MB, growth after the first round alone ` +
        `${later.toFixed(0)} MB   goal < ${GOAL_GROWTH_MB} MB: ${later < GOAL_GROWTH_MB ? "met" : "NOT met"}`);
    }
    if (warm) {
      const kept = end.pss - warm.pss;
      console.log(`  of which the first round     ${(warm.pss - start.pss).toFixed(0)} MB (each view shown once)`);
      console.log(`  kept by the later switches   ${kept.toFixed(0)} MB (USS ${(end.uss - warm.uss).toFixed(0)} MB)   ` +
        `goal < ${GOAL_GROWTH_MB} MB: ${kept < GOAL_GROWTH_MB ? "met" : "NOT met"}`);
    }
    if (counts.length >= 3) {
      // Home after the second round against home at the end: every later round kept nothing.
      const [, second] = counts[1];
      const [, last] = counts[counts.length - 1];
      const grew = ["listenerTotal", "timeouts", "intervals", "workers", "urls", "elements", "detached"].filter(
        (name) => last[name] > second[name],
      );
      const observers = (c) => Object.values(c.observers).reduce((a, b) => a + b, 0);
      if (observers(last) > observers(second)) grew.push("observers");
      console.log(`kept by the rounds after the second: ${grew.length === 0 ? "nothing" : grew.join(", ")}`);
      assert.deepEqual(grew, [], "the page keeps something each round");
    }
  } finally {
    await closeWindow(driver);
  }
});
