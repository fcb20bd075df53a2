// One Pendrel per data folder: a window started on a folder that another Pendrel holds (here
// pendrel-headless) says why it cannot start, answers every call with it, ends with status 1,
// and leaves the folder and the other one's work as they were.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";

import { call, closeFromWindowManager, closeWindow, openWindow, program, waitUntil } from "./helpers.mjs";
import { windows } from "./first-run-helpers.mjs";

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

/** The real program on `dataDir`, through a launcher that records its exit status. */
function programOn(dataDir, statusFile) {
  const quote = (s) => "'" + s.replaceAll("'", "'\\''") + "'";
  const launcher = path.join(path.dirname(dataDir), "pendrel-on-held-data");
  fs.writeFileSync(launcher,
    `#!/bin/sh\nPENDREL_DATA_DIR=${quote(dataDir)} ${quote(program)} "$@"\necho $? > ${quote(statusFile)}\n`,
    { mode: 0o755 });
  return launcher;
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

  it("is refused by the window, which says why and touches nothing", async () => {
    const folder = fs.mkdtempSync(path.join(work, "held-"));
    const dataDir = path.join(folder, "data");
    const status = path.join(folder, "status");
    other = holder(dataDir);
    await other.ok("setup", {
      profile: { full_name: "Ana Ruiz", email: "ana@firm.es", firm_name: "Ruiz", bar_number: "B-1" },
      password: "correct horse battery",
      locale: "en",
    });
    await other.ok("create_archive", { input: { kind: "person", display_name: "Uno" } });
    // What a start sweeps: an interrupted transfer's folder.
    fs.mkdirSync(path.join(dataDir, "cloud"));
    fs.writeFileSync(path.join(dataDir, "cloud", "part"), "the other one's transfer");
    const before = fs.readdirSync(dataDir).sort();

    driver = await openWindow(programOn(dataDir, status));
    const answer = await call(driver, "app_status");
    assert.equal(answer.status, 503);
    assert.equal(answer.body, "Failed to setup app: this data folder is open in another Pendrel");
    // The page behind the dialog says it too, in the lawyer's language.
    const reason = "Pendrel ya está abierto con esta carpeta de datos en otra ventana o sesión. " +
      "Ciérrelo allí y vuelva a abrir Pendrel.";
    await waitUntil("the page's reason", () => driver.executeScript(
      "const a = document.querySelector('[role=alert]'); return a ? a.innerText.trim() : null").then((text) =>
      text === reason), 30000);
    // The main window and the dialog that says why; once it is closed the program ends.
    const shown = await waitUntil("the dialog", () => {
      const ids = windows();
      return ids.length === 2 ? ids : null;
    }, 30000);
    closeFromWindowManager(String(shown.map(Number).sort((a, b) => a - b)[1]));
    await waitUntil("the program ended", () => fs.existsSync(status), 30000);
    assert.equal(fs.readFileSync(status, "utf8").trim(), "1");
    await closeWindow(driver);
    driver = null;

    assert.deepEqual(fs.readdirSync(dataDir).sort(), before);
    assert.equal(fs.readFileSync(path.join(dataDir, "cloud", "part"), "utf8"), "the other one's transfer");
    const archives = await other.ok("list_archives");
    assert.deepEqual(archives.map((a) => a.display_name), ["Uno"]);
    assert.equal(await other.close(), 0);
    other = null;
  });
});
