// Shared by the end-to-end tests: opening the real window through WebKitWebDriver and calling
// commands from inside the page, the way the interface's bridge does.
import { Builder, Capabilities } from "selenium-webdriver";

export const program = process.env.PENDREL_BIN;
const server = process.env.PENDREL_WEBDRIVER;

/** Rejects when `promise` takes longer than `ms`: a hung session must fail, not hang CI. */
export function within(ms, what, promise) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

/**
 * Starts the program under automation and waits until the interface has rendered. `binary` is
 * the program, or a launcher that starts it.
 */
export async function openWindow(binary = program) {
  if (!program || !server) throw new Error("run through e2e/run");
  const caps = new Capabilities();
  caps.set("browserName", "pendrel");
  caps.set("webkitgtk:browserOptions", { binary, args: ["--automation"] });
  const driver = await within(30000, "session start",
    new Builder().usingServer(server).withCapabilities(caps).build());
  await driver.manage().setTimeouts({ script: 20000, pageLoad: 20000, implicit: 0 });
  await driver.wait(
    () => driver.executeScript("return document.readyState === 'complete' && !!document.querySelector('#root > *')"),
    15000, "the interface did not render");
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

export async function closeWindow(driver) {
  if (driver) await within(15000, "session end", driver.quit()).catch(() => {});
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

export async function recordedEvents(driver, waitForCount = 0, ms = 15000) {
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
