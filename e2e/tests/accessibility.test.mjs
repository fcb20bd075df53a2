// Accessibility in the real window: axe-core runs inside the page on each screen and dialog, in
// Spanish and in English, and any serious or critical violation fails; each dialog is walked by
// keyboard (focus goes in, Tab stays inside, Escape closes it and gives focus back to the
// control that opened it); a refused form takes focus to its first invalid field.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";

import { Key } from "selenium-webdriver";

import { closeWindow, hasStubBackend, openWindow } from "./helpers.mjs";
import {
  artifactsDir,
  canPrepare,
  click,
  prepareDataFolder,
  screenshotter,
  typeInto,
  unlockThroughScreen,
  waitFor,
  waitGone,
  waitScript,
} from "./archives-helpers.mjs";
import { emptyDataDir } from "./first-run-helpers.mjs";

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

/** The serious and critical violations axe finds in the page as it is now, one line each. */
async function violations(driver) {
  // Injected as a script of its own: the page's policy would refuse to evaluate it from inside.
  if (!(await driver.executeScript("return !!window.axe"))) await driver.executeScript(`${axeSource}\nreturn true;`);
  const found = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.axe
       .run(document, { resultTypes: ["violations"], runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] } })
       .then((r) => done(r.violations
         .filter((v) => v.impact === "serious" || v.impact === "critical")
         .map((v) => v.id + " (" + v.impact + "): " + v.nodes.slice(0, 4).map((n) => n.target.join(" ")).join(" | "))),
         (e) => done(["axe failed: " + e]));`,
  );
  return found;
}

/** Runs axe and collects what it finds under `screen`'s name; `report` is checked at the end. */
function auditor() {
  const report = new Map();
  const audit = async (driver, screen) => {
    const found = await violations(driver);
    report.set(screen, found);
    console.log(`axe ${screen}: ${found.length === 0 ? "no serious or critical violation" : "\n  " + found.join("\n  ")}`);
  };
  const check = () => {
    const failing = [...report].filter(([, found]) => found.length > 0);
    assert.deepEqual(
      failing.map(([screen, found]) => `${screen}: ${found.join("; ")}`),
      [],
      "serious or critical violations",
    );
  };
  return { audit, check };
}

/** Chooses the interface language with the language switch on the screen. */
async function chooseLanguage(driver, lang) {
  const button = await waitScript(
    driver,
    `the "${lang}" language button`,
    `return [...document.querySelectorAll('[role="group"] button')].find((b) => b.textContent.trim() === arguments[0]) ?? null`,
    [lang],
  );
  await button.click();
  await waitScript(driver, `the page in ${lang}`, "return document.documentElement.lang === arguments[0]", [lang]);
}

/** Where focus is: "dialog" inside the topmost dialog, "opener" on the marked opener, else its tag. */
const focusPlace = (driver) =>
  driver.executeScript(`
    const active = document.activeElement;
    const dialogs = [...document.querySelectorAll('[role="dialog"]')];
    const top = dialogs[dialogs.length - 1];
    if (top && top.contains(active)) return "dialog";
    if (active && active.hasAttribute("data-e2e-opener")) return "opener";
    return active ? active.tagName.toLowerCase() + (active.getAttribute("data-action") ? "[" + active.getAttribute("data-action") + "]" : "") : "none";`);

/**
 * Opens a dialog from `opener` (a CSS selector) with the keyboard and walks it: focus goes
 * inside and is on its first field or control, Tab and Shift+Tab stay inside for more presses
 * than it has controls, the dialog is named, axe finds nothing serious in it, and Escape closes
 * it with focus back on the opener.
 */
async function walkDialog(driver, opener, dialog, audit, screen) {
  const button = await waitFor(driver, opener);
  await driver.executeScript("arguments[0].setAttribute('data-e2e-opener', ''); arguments[0].focus()", button);
  await driver.actions().sendKeys(Key.ENTER).perform();
  await waitFor(driver, dialog);
  await waitScript(driver, "focus inside the dialog", `
    const dialogs = [...document.querySelectorAll('[role="dialog"]')];
    return dialogs.length > 0 && dialogs[dialogs.length - 1].contains(document.activeElement);`);
  const name = await driver.executeScript(`
    const dialogs = [...document.querySelectorAll('[role="dialog"]')];
    const id = dialogs[dialogs.length - 1].getAttribute("aria-labelledby");
    return id ? (document.getElementById(id)?.textContent ?? "").trim() : "";`);
  assert.notEqual(name, "", `${screen}: the dialog is named by its heading`);
  const stops = await driver.executeScript(`
    const dialogs = [...document.querySelectorAll('[role="dialog"]')];
    return dialogs[dialogs.length - 1].querySelectorAll("button, input, select, textarea, a[href], [tabindex]").length;`);
  for (const shift of [false, true]) {
    for (let i = 0; i < stops + 2; i++) {
      const keys = shift ? driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT) : driver.actions().sendKeys(Key.TAB);
      await keys.perform();
      assert.equal(await focusPlace(driver), "dialog", `${screen}: ${shift ? "Shift+" : ""}Tab ${i + 1} stays in the dialog`);
    }
  }
  await audit(driver, screen);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitGone(driver, dialog);
  await waitScript(driver, "focus back on the opener", "return document.activeElement?.hasAttribute('data-e2e-opener')");
  await driver.executeScript("document.querySelector('[data-e2e-opener]')?.removeAttribute('data-e2e-opener')");
}

const topBarButton = (icon) => `header button:has(svg.lucide-${icon})`;

describe("accessibility of the first run", () => {
  const shot = screenshotter(artifactsDir("accessibility"));
  const { audit, check } = auditor();
  let driver;

  before(async () => {
    emptyDataDir();
    driver = await openWindow();
  });
  after(() => closeWindow(driver));

  it("the setup wizard: no serious violation, and a refused step takes focus to its first invalid field", async (t) => {
    if (await hasStubBackend(driver)) return t.skip("needs the real backend");
    await waitFor(driver, '[data-setup-step="language"]', { ms: 20000 });
    await audit(driver, "setup language (es)");
    await click(driver, '[data-setup-step="language"] button');
    await waitFor(driver, 'form[data-setup-step="profile"]');
    for (const lang of ["es", "en"]) {
      await chooseLanguage(driver, lang);
      await audit(driver, `setup profile (${lang})`);
      await click(driver, 'form[data-setup-step="profile"] button[type="submit"]');
      await waitFor(driver, 'form[data-setup-step="profile"] [aria-invalid="true"]');
      const focused = await driver.executeScript(`
        const first = document.querySelector('form[data-setup-step="profile"] [aria-invalid="true"]');
        return document.activeElement === first && !!document.getElementById(first.getAttribute("aria-describedby"));`);
      assert.ok(focused, `${lang}: focus on the first invalid field, described by its message`);
      await audit(driver, `setup profile refused (${lang})`);
    }
    await typeInto(driver, 'input[name="full_name"]', "Lucía Ortega");
    await typeInto(driver, 'input[name="email"]', "lucia@ortega.example");
    await typeInto(driver, 'input[name="firm_name"]', "Ortega Abogados");
    await typeInto(driver, 'input[name="bar_number"]', "C-1987");
    await click(driver, 'form[data-setup-step="profile"] button[type="submit"]');
    await waitFor(driver, 'form[data-setup-step="password"]');
    await typeInto(driver, 'form[data-setup-step="password"] input[name="password"]', "caballo correcto 42");
    await typeInto(driver, 'form[data-setup-step="password"] input[name="confirm"]', "caballo correcto 43");
    await click(driver, 'form[data-setup-step="password"] button[type="submit"]');
    await waitFor(driver, 'form[data-setup-step="password"] [role="alert"]');
    assert.equal(
      await driver.executeScript("return document.activeElement?.getAttribute('name')"),
      "confirm",
      "the mismatch takes focus to the confirmation",
    );
    await audit(driver, "setup password mismatch (en)");
    await shot(driver, "setup-password-mismatch");
    check();
  });
});

describe("accessibility of the daily screens", () => {
  const shot = screenshotter(artifactsDir("accessibility"));
  const { audit, check } = auditor();
  let driver;
  let stub = false;
  let archiveId;

  before(async () => {
    const prepared = canPrepare();
    if (prepared) {
      const [created] = prepareDataFolder([
        { cmd: "create_archive", args: { input: { kind: "person", display_name: "Ana Ruiz Colón", reference: "", person: null, entity: null } } },
      ]);
      archiveId = created.archive.id;
    }
    driver = await openWindow();
    stub = await hasStubBackend(driver);
    if (stub) return;
    assert.ok(prepared, "pendrel-headless must sit beside the program");
  });
  after(() => closeWindow(driver));

  it("the unlock screen and the main views, in both languages", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await waitFor(driver, 'form[data-stage="locked"]', { ms: 20000 });
    for (const lang of ["es", "en"]) {
      await chooseLanguage(driver, lang);
      await audit(driver, `unlock (${lang})`);
    }
    await unlockThroughScreen(driver);
    await waitFor(driver, '[data-view="home"]');
    // After unlocking, focus is on the home view's heading, not left on the page.
    await waitScript(driver, "focus on the home heading", "return document.activeElement?.tagName === 'H1'");
    for (const lang of ["es", "en"]) {
      await chooseLanguage(driver, lang);
      await click(driver, "header button");
      await waitFor(driver, '[data-view="home"]');
      await audit(driver, `home (${lang})`);
      for (const [icon, view] of [["scale", "research"], ["chart-column", "reports"], ["settings", "settings"]]) {
        await click(driver, topBarButton(icon));
        await waitFor(driver, `[data-view="${view}"]`);
        await waitScript(driver, `focus on the ${view} heading`, "return document.activeElement?.tagName === 'H1'");
        await audit(driver, `${view} (${lang})`);
      }
    }
    await click(driver, "header button");
    await waitFor(driver, '[data-view="home"]');
    await walkDialog(driver, '[data-action="new-archive"]', "[data-new-archive]", audit, "new client dialog (en)");
    check();
  });

  it("an open client: its tabs, the template picker, the editor and the close dialog", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await click(driver, `[data-archive-card="${archiveId}"]`);
    await waitFor(driver, "[data-session-running]");
    await waitScript(driver, "focus on the client's heading", "return document.activeElement?.tagName === 'H1'");
    for (const lang of ["es", "en"]) {
      await chooseLanguage(driver, lang);
      for (const tab of ["notes", "documents", "attachments", "research", "details", "history"]) {
        await click(driver, `#archive-tab-panel-tab-${tab}`);
        await waitFor(driver, `[role="tabpanel"][data-archive-tab="${tab}"]`);
        await audit(driver, `client ${tab} (${lang})`);
      }
    }
    // The tabs are one Tab stop: the arrow keys choose the next tab.
    const notes = await waitFor(driver, "#archive-tab-panel-tab-notes");
    await notes.click();
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    await waitFor(driver, '[role="tabpanel"][data-archive-tab="documents"]');
    assert.equal(await driver.executeScript("return document.activeElement?.id"), "archive-tab-panel-tab-documents");

    await walkDialog(driver, '[data-action="new-document"]', "[data-template-card]", audit, "template picker (en)");
    await click(driver, '[data-action="new-document"]');
    await click(driver, '[data-template-card="builtin-services-en"]');
    await waitFor(driver, '[data-view="document-editor"]');
    await waitFor(driver, ".doc-paper [data-field]");
    const editor = await driver.executeScript(`
      const area = document.querySelector('.doc-paper [role="textbox"]');
      const bar = document.querySelector('[role="toolbar"]');
      return {
        name: area?.getAttribute("aria-label") ?? "",
        title: document.querySelector("[data-document-title]").value,
        stops: [...bar.querySelectorAll("button, select, input")].filter((e) => e.tabIndex >= 0).length,
      };`);
    assert.equal(editor.name, editor.title, "the editing area is named by the document's title");
    assert.equal(editor.stops, 1, "the toolbar is one Tab stop");
    await audit(driver, "document editor (en)");
    await shot(driver, "editor");

    await click(driver, '[data-action="document-back"]');
    await walkDialog(driver, '[data-action="close-archive"]', '[role="dialog"] [data-action="select-type"]', audit, "close session dialog (en)");
    check();
  });
});
