// Helpers of the first-run tests: driving the start-up screens as a person does (buttons by
// their label, inputs by name), screenshots of each screen, the data folder of the run, and the
// program's own processes, whose end the window tests wait for.
import fs from "node:fs";
import path from "node:path";
import { By, Key, until } from "selenium-webdriver";

import { closeFromWindowManager, findWindows, openWindow, programProcesses as runningPrograms, screenshot } from "./helpers.mjs";

export { closeFromWindowManager };
export const dataDir = process.env.PENDREL_DATA_DIR;

/** Removes everything inside the run's data folder (never the folder itself, nothing outside). */
export function emptyDataDir() {
  if (!dataDir || !path.isAbsolute(dataDir)) throw new Error("PENDREL_DATA_DIR is not set: run through e2e/run");
  fs.mkdirSync(dataDir, { recursive: true });
  for (const entry of fs.readdirSync(dataDir)) fs.rmSync(path.join(dataDir, entry), { recursive: true, force: true });
}

/**
 * Screenshots of one test file, numbered in the order taken. They go under the run's temporary
 * folder (or PENDREL_E2E_ARTIFACTS when set, to keep them after the run).
 */
export function screenshotFolder(name) {
  const root = process.env.PENDREL_E2E_ARTIFACTS || path.join(process.env.E2E_WORK || "/tmp", "artifacts");
  const folder = path.join(root, name);
  fs.mkdirSync(folder, { recursive: true });
  let count = 0;
  return {
    folder,
    async take(driver, label) {
      count += 1;
      const file = path.join(folder, `${String(count).padStart(2, "0")}-${label}.png`);
      fs.writeFileSync(file, await screenshot(driver), "base64");
      return file;
    },
  };
}

/** Waits for an element and answers it; `ms` bounds the wait. */
export async function waitFor(driver, css, ms = 30000) {
  return driver.wait(until.elementLocated(By.css(css)), ms, `no ${css} within ${ms} ms`);
}

/** The button whose visible text is `label` (white space folded), inside `scope` when given. */
export async function button(driver, label, scope = "") {
  const literal = label.includes("'") ? `concat('${label.split("'").join("', \"'\", '")}')` : `'${label}'`;
  return driver.wait(until.elementLocated(By.xpath(`${scope}//button[normalize-space(.)=${literal}]`)), 30000,
    `no button "${label}"`);
}

export async function clickButton(driver, label, scope = "") {
  await (await button(driver, label, scope)).click();
}

/** Types into the input named `name` (the first one on the page), after emptying it with keys. */
export async function typeInto(driver, name, text) {
  const input = await waitFor(driver, `input[name="${name}"]`);
  await input.click();
  if ((await input.getAttribute("value")) !== "") {
    await input.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  }
  if (text !== "") await input.sendKeys(text);
  const value = await input.getAttribute("value");
  if (value !== text) throw new Error(`input ${name} holds ${JSON.stringify(value)}, not what was typed`);
}

export async function inputValue(driver, name) {
  return (await waitFor(driver, `input[name="${name}"]`)).getAttribute("value");
}

/** The visible text of the first element matching `css`. */
export async function textOf(driver, css) {
  return (await waitFor(driver, css)).getText();
}

/** The page's whole visible text. */
export function pageText(driver) {
  return driver.executeScript("return document.body.innerText");
}

/** Waits until the page's visible text contains `text`. */
export async function waitForText(driver, text, ms = 30000) {
  await driver.wait(() => pageText(driver).then((shown) => shown.includes(text)), ms,
    `"${text}" not shown within ${ms} ms`);
}

/** The message shown in the page's error alert (role alert), or null. */
export function alertText(driver) {
  return driver.executeScript(
    "const a = document.querySelector('[role=alert]'); return a ? a.innerText.trim() : null");
}

/** Ids of the mapped top-level windows named Pendrel. */
export function windows() {
  return findWindows("Pendrel");
}

/** Ids of the running processes of the program on this run's data folder. */
export function programProcesses() {
  return runningPrograms(dataDir);
}

/**
 * Opens the window under automation through a small launcher that records the program's exit
 * status in `statusFile` when it ends: the driver starts the program itself, so this is how a
 * test learns how it exited.
 */
export async function openWindowRecordingExit(statusFile) {
  const launcher = path.join(path.dirname(statusFile), "launch-recording-exit.sh");
  fs.writeFileSync(launcher,
    `#!/bin/sh\n"$PENDREL_BIN" "$@"\necho $? > '${statusFile.replaceAll("'", "'\\''")}'\n`, { mode: 0o755 });
  fs.rmSync(statusFile, { force: true });
  return openWindow(launcher);
}

/**
 * Calls a command as `call` does but answers the body as the text that came back, so that what
 * the answer holds can be read in its own order (objects handed back through the driver lose it).
 */
export function callText(driver, command, args = {}) {
  return driver.executeAsyncScript(
    `const [command, args, done] = arguments;
     fetch("ipc://localhost/" + encodeURIComponent(command), {
       method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(args),
     }).then(async (r) => done({ status: r.status, text: await r.text() }),
             (e) => done({ status: 0, text: "fetch failed: " + e }));`,
    command, args);
}
