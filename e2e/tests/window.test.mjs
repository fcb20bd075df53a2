// The real window: it shows the interface, and the page reaches the backend only through the
// ipc scheme, only from the app origin, under the content security policy.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { programProcesses } from "./first-run-helpers.mjs";
import {
  call,
  closeFromWindowManager,
  closeWindow,
  findWindows,
  hasStubBackend,
  openWindow,
  recordEvents,
  recordedEvents,
  waitUntil,
} from "./helpers.mjs";

describe("the main window", () => {
  let driver;
  let stub = false;
  before(async () => {
    driver = await openWindow();
    stub = await hasStubBackend(driver);
  });
  after(() => closeWindow(driver));

  it("shows the embedded interface from app://main with the shell flag set before page scripts", async () => {
    assert.equal(await driver.getCurrentUrl(), "app://main/index.html");
    assert.equal(await driver.getTitle(), "Pendrel");
    assert.equal(await driver.executeScript("return window.__PENDREL_SHELL__"), true);
    // The first run's screen loads its code on first show, from the same embedded scheme.
    const rendered = await waitUntil("the first screen", async () => {
      const text = await driver.executeScript("return document.querySelector('#root').innerText");
      return /Pendrel/.test(text) ? text : null;
    });
    assert.match(rendered, /Pendrel/);
  });

  it("keeps the program's memory out of core dumps", async (t) => {
    if (stub) return t.skip("needs the real program");
    const pids = programProcesses();
    assert.ok(pids.length >= 1, "the program's process is found");
    for (const pid of pids) {
      assert.match(fs.readFileSync(`/proc/${pid}/limits`, "utf8"), /Max core file size +0 +0 /, `process ${pid}`);
    }
  });

  it("answers research_categories through the ipc scheme (timed)", async (t) => {
    const answer = await call(driver, "research_categories");
    assert.equal(answer.status, 200);
    assert.ok(Array.isArray(answer.body) && answer.body.length === 2);
    assert.equal(answer.body[0].length, 48);
    assert.equal(answer.body[1].length, 7);
    const times = [answer.ms];
    for (let i = 0; i < 20; i++) times.push((await call(driver, "research_categories")).ms);
    times.sort((a, b) => a - b);
    t.diagnostic(`ipc round trip: first ${answer.ms.toFixed(1)} ms, median of 21 ${times[10].toFixed(1)} ms`);
    console.log(`ipc round trip (research_categories): first ${answer.ms.toFixed(1)} ms, median ${times[10].toFixed(1)} ms`);
  });

  it("rejects an unknown command with the dispatcher's plain text", async () => {
    const answer = await call(driver, "x");
    assert.equal(answer.ok, false);
    assert.match(answer.type, /^text\/plain/);
    assert.equal(answer.body, "Command x not found");
  });

  it("serves window destroy only: other built-in commands are refused by name", async () => {
    for (const name of ["plugin:window|close", "plugin:process|exit", "plugin:dialog|open", "plugin:window|set_title"]) {
      const answer = await call(driver, name);
      assert.equal(answer.status, 403, name);
      assert.equal(answer.body, `Command ${name} not allowed by ACL`);
    }
  });

  it("answers coded errors as a JSON error object and keeps text intact both ways", async (t) => {
    if (!stub) return t.skip("needs the stand-in backend");
    const error = await call(driver, "stub_error");
    assert.equal(error.status, 400);
    assert.match(error.type, /^application\/json/);
    assert.equal(error.body.code, "validation");
    const args = { text: "ñandú \"quoted\" </script> \u2028 💼", n: 9007199254740991 };
    const echo = await call(driver, "stub_echo", args);
    assert.deepEqual(echo.body, args);
  });

  it("finishes parallel calls independently", async (t) => {
    if (!stub) return t.skip("needs the stand-in backend");
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const started = performance.now();
      Promise.all([1, 2, 3, 4, 5].map((i) => fetch("ipc://localhost/stub_slow", { method: "POST", body: JSON.stringify({ ms: 200 }) }).then((r) => r.json())))
        .then((all) => done({ all, ms: performance.now() - started }), (e) => done({ error: String(e) }));`);
    assert.equal(result.all.length, 5);
    t.diagnostic(`five parallel 200 ms calls took ${result.ms.toFixed(0)} ms`);
  });

  it("delivers events with the payload as data, never as script", async (t) => {
    if (!stub) return t.skip("needs the stand-in backend");
    await recordEvents(driver);
    const payload = { name: "'); window.__pwned = 1; ('", text: "</script>\u2028\"\\ ñ" };
    await call(driver, "stub_emit", { name: "sync-merged", payload });
    const events = await recordedEvents(driver, 1);
    assert.equal(events.length, 1);
    assert.equal(events[0].name, "sync-merged");
    assert.deepEqual(JSON.parse(events[0].payload), payload);
    assert.equal(await driver.executeScript("return window.__pwned"), null);
  });

  it("stages dropped regular files and announces them in one files-dropped event", async (t) => {
    if (!stub) return t.skip("needs the stand-in backend");
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "drop-"));
    const b = path.join(dir, "b contrato.pdf");
    const a = path.join(dir, "a.txt");
    fs.writeFileSync(b, "b");
    fs.writeFileSync(a, "a");
    fs.mkdirSync(path.join(dir, "folder"));
    await recordEvents(driver);
    const answer = await call(driver, "stub_drop", { paths: [b, path.join(dir, "folder"), path.join(dir, "gone"), a] });
    assert.equal(answer.body, true);
    const none = await call(driver, "stub_drop", { paths: [path.join(dir, "folder")] });
    assert.equal(none.body, false);
    const events = await recordedEvents(driver, 1);
    assert.equal(events.length, 1);
    assert.equal(events[0].name, "files-dropped");
    const dropped = JSON.parse(events[0].payload);
    assert.deepEqual(dropped.names, ["b contrato.pdf", "a.txt"]);
    assert.ok(Number.isSafeInteger(dropped.token) && dropped.token >= 0);
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("blocks an inline script under the content security policy", async () => {
    const outcome = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      // The report of the blocked script comes as a later event: wait for it, within bounds.
      const timer = setTimeout(() => done({ ran: window.__inlineRan === true, violation: null }), 10000);
      document.addEventListener("securitypolicyviolation", (e) => {
        clearTimeout(timer);
        done({ ran: window.__inlineRan === true, violation: e.violatedDirective });
      }, { once: true });
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true;";
      document.body.appendChild(s);`);
    assert.equal(outcome.ran, false);
    assert.match(outcome.violation ?? "", /^script-src/);
  });

  it("refuses fetches to any origin but the command channel and the vault", async () => {
    const outcome = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch("http://127.0.0.1:9/").then(() => done("fetched"), (e) => done("refused"));`);
    assert.equal(outcome, "refused");
  });

  it("stays on the app origin when the page tries to navigate away", async () => {
    // The page asks to leave and then calls a command. The shell meets the two in the order the
    // page made them, so by the call's answer the navigation was decided; one let through would
    // have begun to unload the page before that answer (its beforeunload, the call cut off).
    for (const target of ["https://example.com/", "vault://localhost/x", "ipc://localhost/x"]) {
      const seen = await driver.executeAsyncScript(`
        const [target, done] = arguments;
        let unloading = false;
        const onLeave = () => { unloading = true; };
        window.addEventListener("beforeunload", onLeave);
        const finish = (answered) => {
          window.removeEventListener("beforeunload", onLeave);
          done({ answered, unloading });
        };
        window.location.href = target;
        setTimeout(() => fetch("ipc://localhost/research_categories", { method: "POST", body: "{}" })
          .then(() => finish(true), () => finish(false)), 0);`, target);
      assert.deepEqual(seen, { answered: true, unloading: false }, target);
      assert.equal(await driver.getCurrentUrl(), "app://main/index.html", target);
    }
  });

  it("refuses commands from a frame of another origin inside the page", async (t) => {
    if (!stub) return t.skip("needs the stand-in backend");
    await recordEvents(driver);
    const outcome = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement("iframe");
      frame.setAttribute("sandbox", "allow-scripts");
      frame.src = "/index.html";
      frame.onload = () => {
        try {
          frame.contentWindow.postMessage("", "*");
        } catch (e) {}
        done("loaded");
      };
      document.body.appendChild(frame);`);
    assert.equal(outcome, "loaded");
    // The sandboxed frame has an opaque origin: have it call a command that would emit.
    const frames = await driver.findElements({ css: "iframe[sandbox]" });
    await driver.switchTo().frame(frames[frames.length - 1]);
    const answer = await call(driver, "stub_emit", { name: "from-frame", payload: 1 });
    await driver.switchTo().defaultContent();
    assert.equal(answer.ok, false, JSON.stringify(answer));
    const events = await recordedEvents(driver);
    assert.deepEqual(events.filter((e) => e.name === "from-frame"), []);
    await driver.executeScript("document.querySelectorAll('iframe[sandbox]').forEach((f) => f.remove())");
  });

  it("gives up the calls of a page that is reloaded, and none of the page after it", async (t) => {
    if (!stub) return t.skip("needs the stand-in backend");
    const before = (await call(driver, "stub_calls")).body;
    await driver.executeScript(
      `fetch("ipc://localhost/stub_until_stopped", { method: "POST", body: JSON.stringify({ ms: 120000 }) });`);
    await waitUntil("the old page's call to run", async () =>
      (await call(driver, "stub_calls")).body.waiting === before.waiting + 1);
    await driver.navigate().refresh();
    await driver.wait(
      () => driver.executeScript("return document.readyState === 'complete' && !!document.querySelector('#root > *')"),
      30000, "the interface did not render again");
    const after = await waitUntil("the old page's call to be given up", async () => {
      const calls = (await call(driver, "stub_calls")).body;
      return calls.stopped === before.stopped + 1 ? calls : null;
    });
    assert.equal(after.waiting, before.waiting);
    // A call of the page now shown runs to its end.
    const answer = await call(driver, "stub_until_stopped", { ms: 300 });
    assert.deepEqual(answer.body, { stopped: false });
  });

  // Last: it ends with the window destroyed.
  it("hands the close button to the page, which then destroys the window", async () => {
    const [window] = findWindows();
    // A page that holds every close request: it records them and destroys nothing.
    await driver.executeScript(`
      window.__closeRequests = 0;
      window.__pendrelEmit = (name) => { if (name === "window-close-requested") window.__closeRequests++; };`);
    closeFromWindowManager(window);
    await driver.wait(() => driver.executeScript("return window.__closeRequests === 1"), 30000);
    // The page's answer (held) reached the shell before any call the page makes after it: once a
    // call is answered, a window the shell were to close anyway would be gone.
    await call(driver, "research_categories");
    assert.equal(await driver.getTitle(), "Pendrel", "the held close leaves the window open");

    // Fired after the script has answered, so that the driver does not lose its answer.
    await driver.executeScript(`setTimeout(() => fetch("ipc://localhost/" + encodeURIComponent("plugin:window|destroy"), { method: "POST", body: "{}" }), 200)`);
    await waitUntil("the window destroyed", () => findWindows().length === 0, 30000);
  });
});
