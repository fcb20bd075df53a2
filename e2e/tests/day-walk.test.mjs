// A whole day's work by keyboard only, in the real window, from an empty data folder: setup (its
// steps and the recovery key), a new client and a case, the work session opened and closed, a
// letter, an attachment, research, a report and a backup, then a refused recovery key at the
// lock screen. After each step focus is on a control or a heading, never on the page (where the
// next Tab would start over from the window's top), and axe-core finds no violation of any
// impact in the states met on the way (setup's steps, the rates, versions and restore dialogs,
// the attachment's move/copy menu, the recovery screen), in Spanish and in English where their
// words differ.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Key } from "selenium-webdriver";

import { closeWindow, hasStubBackend, openWindow } from "./helpers.mjs";
import {
  artifactsDir,
  screenshotter,
  typeInto,
  waitFor,
  waitGone,
  waitScript,
} from "./archives-helpers.mjs";
import {
  auditor,
  chooseLanguage,
  enterOn,
  focusIn,
  openMenuOn,
  topBarButton,
  walkDialog,
  watchEveryFocusDrop,
  watchFocusDrops,
} from "./accessibility-helpers.mjs";
import { chooseInOpenDialog, chooseInSaveDialog, makePdf } from "./attachments-helpers.mjs";
import { emptyDataDir } from "./first-run-helpers.mjs";

const PASSWORD = "caballo correcto 42";

/** Types `text` into the field matching `css` with the keyboard, then presses Enter in it. */
async function typeAndEnter(driver, css, text) {
  await typeInto(driver, css, text);
  await driver.actions().sendKeys(Key.ENTER).perform();
}

/** The button whose own text is `label` inside `scope`, as a CSS selector it can be found by again. */
async function markButton(driver, label, scope, mark) {
  await waitScript(
    driver,
    `the "${label}" button`,
    `const b = [...document.querySelectorAll(arguments[1] + " button")].find((e) => e.textContent.trim() === arguments[0]);
     if (b) b.setAttribute("data-e2e-button", arguments[2]);
     return !!b;`,
    [label, scope, mark],
  );
  return `[data-e2e-button="${mark}"]`;
}

describe("a day's work by keyboard", () => {
  const shot = screenshotter(artifactsDir("day-walk"));
  const { audit, check } = auditor();
  const files = path.join(process.env.E2E_WORK ?? fs.mkdtempSync("/tmp/pendrel-day-"), "day");
  let driver;
  let stub = false;

  before(async () => {
    fs.mkdirSync(files, { recursive: true });
    fs.writeFileSync(path.join(files, "poder.pdf"), makePdf(["Poder notarial"]));
    emptyDataDir();
    driver = await openWindow();
    stub = await hasStubBackend(driver);
  });
  after(() => closeWindow(driver));

  it("setup, a client, a session, a letter, an attachment, research, a report and a backup", async (t) => {
    if (stub) return t.skip("needs the real backend");
    // Setup: each step takes focus to its own heading or first field.
    await waitFor(driver, '[data-setup-step="language"]', { ms: 20000 });
    await watchFocusDrops(driver);
    await enterOn(driver, '[data-setup-step="language"] button:nth-child(2)');
    await waitFor(driver, 'form[data-setup-step="profile"]');
    await focusIn(driver, "setup profile", 'form[data-setup-step="profile"]');
    await typeInto(driver, 'input[name="full_name"]', "Lucía Ortega");
    await typeInto(driver, 'input[name="email"]', "lucia@ortega.example");
    await typeInto(driver, 'input[name="firm_name"]', "Ortega Abogados");
    await typeAndEnter(driver, 'input[name="bar_number"]', "C-1987");
    await waitFor(driver, 'form[data-setup-step="password"]');
    await focusIn(driver, "setup password", 'form[data-setup-step="password"]');
    await typeInto(driver, 'form[data-setup-step="password"] input[name="password"]', PASSWORD);
    await typeInto(driver, 'form[data-setup-step="password"] input[name="confirm"]', PASSWORD);
    // Pressed on the button itself: while the keys are made it must keep focus, not drop it.
    await enterOn(driver, 'form[data-setup-step="password"] button[type="submit"]');
    await waitFor(driver, '[data-setup-step="recovery"]', { ms: 90000 });
    await focusIn(driver, "setup recovery key", '[data-setup-step="recovery"]');
    for (const lang of ["es", "en"]) {
      await chooseLanguage(driver, lang);
      await audit(driver, `setup recovery key (${lang})`);
    }
    await shot(driver, "recovery-key");
    await driver.executeScript("document.querySelector('input[data-check=\"recovery-saved\"]').focus()");
    await driver.actions().sendKeys(Key.SPACE, Key.TAB).perform();
    // While home loads after the last step, focus is never on the page, not even for a moment.
    await watchEveryFocusDrop(driver);
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(driver, '[data-view="home"]', { ms: 30000 });
    await focusIn(driver, "setup done", '[data-view="home"]');

    // A new client, which opens with its work session, and a case.
    await enterOn(driver, '[data-action="new-archive"]');
    await enterOn(driver, '[data-kind-choice="person"]');
    await typeAndEnter(driver, '[data-new-archive] input[name="display_name"]', "Emilia Santos");
    await waitGone(driver, "[data-new-archive]");
    await waitFor(driver, "[data-session-running]");
    await focusIn(driver, "client created", '[data-view="archive"]');
    await enterOn(driver, '[data-action="new-case"]');
    await typeAndEnter(driver, '[data-case-dialog] input[name="case-title"]', "Herencia");
    await waitGone(driver, "[data-case-dialog]");
    await focusIn(driver, "case created", '[data-view="archive"]');

    // A letter, its versions, and back to the list.
    await enterOn(driver, "#archive-tab-panel-tab-documents");
    await enterOn(driver, '[data-action="new-document"]');
    await enterOn(driver, '[data-template-card="builtin-services-en"]');
    await waitFor(driver, '[data-view="document-editor"] .doc-paper');
    await focusIn(driver, "letter opened", '[data-view="document-editor"]');
    await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
    await walkDialog(driver, "button:has([data-versions-count])", '[role="dialog"]', audit, "versions dialog (en)");
    await enterOn(driver, '[data-action="document-back"]');
    await waitFor(driver, "[data-documents-list]");
    await focusIn(driver, "letter left", '[data-view="archive"]');

    // An attachment, and its move/copy menu.
    await enterOn(driver, "#archive-tab-panel-tab-attachments");
    await enterOn(driver, '[data-action="attach-files"]');
    await chooseInOpenDialog(path.join(files, "poder.pdf"), () =>
      driver.executeScript("return document.querySelector('[data-attachment=\"poder.pdf\"]') !== null"),
    );
    await focusIn(driver, "file attached", "[data-attachments-tab]");
    const moveCopy = '[data-attachment="poder.pdf"] [aria-haspopup="menu"]';
    await openMenuOn(driver, moveCopy);
    await focusIn(driver, "move/copy menu", '[role="menu"]');
    await audit(driver, "attachment move/copy menu (en)");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await focusIn(driver, "move/copy menu closed", "[data-attachments-tab]");

    // Research: the saved list and the search (no account is linked: its token box).
    await enterOn(driver, "#archive-tab-panel-tab-research");
    await enterOn(driver, '[data-subtab="search"]');
    await focusIn(driver, "research search", "[data-research-tab]");
    await enterOn(driver, '[data-subtab="saved"]');
    await focusIn(driver, "research saved", "[data-research-tab]");

    // The session closed, with the rates set from the close dialog.
    await enterOn(driver, '[data-action="close-archive"]');
    await waitFor(driver, '[data-close-dialog="open"]');
    await focusIn(driver, "close dialog", '[role="dialog"]');
    // Left with no rate set, focus goes back to the note's link that opened it.
    await walkDialog(driver, '[data-action="set-rates"]', "[data-rates-dialog]", audit, "rates dialog (en)");
    await enterOn(driver, '[data-close-option] [data-action="close-type"]');
    await waitGone(driver, "[data-close-dialog]");
    await waitFor(driver, '[data-view="home"]');
    await focusIn(driver, "session closed", '[data-view="home"]');

    // A report of the day.
    await enterOn(driver, topBarButton("chart-column"));
    await waitFor(driver, '[data-view="reports"]');
    await focusIn(driver, "reports", '[data-view="reports"]');
    await waitFor(driver, 'button[data-export="pdf"]:not([disabled])');
    await enterOn(driver, 'button[data-export="pdf"]');
    const report = path.join(files, "informe.pdf");
    await chooseInSaveDialog(report, () => fs.existsSync(report));
    await focusIn(driver, "report exported", '[data-view="reports"]');

    // A backup from the settings, and the restore dialog of the lock screen.
    await enterOn(driver, topBarButton("settings"));
    await waitFor(driver, '[data-settings-section="backup"]');
    await focusIn(driver, "settings", '[data-view="settings"]');
    const backup = path.join(files, "copia.pendrel");
    await enterOn(driver, await markButton(driver, "Create backup", '[data-settings-section="backup"]', "backup"));
    await chooseInSaveDialog(backup, () => fs.existsSync(backup) && fs.statSync(backup).size > 0);
    await waitFor(driver, '[data-settings-section="backup"] [role="status"]', { text: /Backup saved: /, ms: 60000 });
    await focusIn(driver, "backup saved", '[data-view="settings"]');

    await enterOn(driver, await markButton(driver, "Lock", "header", "lock"));
    await waitFor(driver, 'form[data-stage="locked"]', { ms: 20000 });
    await focusIn(driver, "locked", 'form[data-stage="locked"]');
    await walkDialog(driver, await markButton(driver, "Restore a backup", 'form[data-stage="locked"]', "restore"),
      '[data-dialog="restore"]', audit, "restore dialog (en)");
    await chooseLanguage(driver, "es");
    await walkDialog(driver, '[data-e2e-button="restore"]', '[data-dialog="restore"]', audit, "restore dialog (es)");
    await chooseLanguage(driver, "en");

    // A refused recovery key keeps focus on the form, on the key.
    await enterOn(driver, await markButton(driver, "Forgot your password?", 'form[data-stage="locked"]', "forgot"));
    await waitFor(driver, 'form[data-stage="recovering"]');
    await focusIn(driver, "recovery screen", 'form[data-stage="recovering"]');
    for (const lang of ["es", "en"]) {
      await chooseLanguage(driver, lang);
      await audit(driver, `recovery screen (${lang})`);
    }
    await typeInto(driver, 'form[data-stage="recovering"] input[name="key"]', "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG-HHHH");
    await typeInto(driver, 'form[data-stage="recovering"] input[name="password"]', "otra clave 12345");
    await typeInto(driver, 'form[data-stage="recovering"] input[name="confirm"]', "otra clave 12345");
    await enterOn(driver, 'form[data-stage="recovering"] button[type="submit"]');
    await focusIn(driver, "recovery key checked", 'form[data-stage="recovering"]');
    await waitFor(driver, 'form[data-stage="recovering"] [role="alert"]', { ms: 60000 });
    await focusIn(driver, "recovery key refused", 'form[data-stage="recovering"]');
    await audit(driver, "recovery key refused (en)");
    await shot(driver, "recovery-refused");
    check();
  });
});
