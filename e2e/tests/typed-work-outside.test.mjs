// Nothing typed outside a client is lost on a way out, in the real window over the real backend,
// in both languages: every settings section with a field (the profile, a rate, the City default,
// the research token, the password change, the lock policy), the template editor, the research
// search of the main view and of a client, and a version restored over typed text. Each is left
// every way it can be left (the top bar, the Lock, the window's close through the window
// manager, a change of tab, the dialog's own Escape) and is found saved, kept, or asked about;
// keeping on editing leaves it as it was, and letting it go goes on with the way out.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";

import { Key } from "selenium-webdriver";

import { closeFromWindowManager, closeWindow, findWindows, waitUntil } from "./helpers.mjs";
import {
  artifactsDir,
  clickLabelled,
  ok,
  openWithOneClient,
  screenshotter,
  switchLanguage,
  typeInto,
  unlockThroughScreen,
  waitFor,
  waitGone,
  waitScript,
  waitWindowGone,
} from "./archives-helpers.mjs";
import { press } from "./attachments-helpers.mjs";

// The program's own texts, so that each language is checked against what it says.
const tables = Object.fromEntries(
  ["en", "es"].map((code) => [code, JSON.parse(fs.readFileSync(new URL(`../../ui/src/i18n/${code}.json`, import.meta.url), "utf8"))]),
);
const say = (code, key) => key.split(".").reduce((node, part) => node[part], tables[code]);
const cut = (text) => text.split(/[{.]/)[0];

const valueOf = (driver, css) =>
  driver.executeScript("const e = document.querySelector(arguments[0]); return e ? e.value : null", css);

describe("typed work outside a client, on every way out", () => {
  const shot = screenshotter(artifactsDir("typed-work-outside"));
  let driver;
  let stub = false;
  let archiveId;
  let docId;

  before(async () => {
    ({ driver, stub, archiveId } = await openWithOneClient("Inés Vidal Soto"));
  });
  after(() => closeWindow(driver));

  /** Waits until the field holds `text`. */
  const holds = (css, text) =>
    waitScript(driver, `${css} holding ${text}`,
      "const e = document.querySelector(arguments[0]); return e !== null && e.value === arguments[1];", [css, text]);

  /** The ways out: each starts leaving, in the language `code`. */
  const ways = {
    "the top bar": (code) => clickLabelled(driver, say(code, "reports.nav"), "header"),
    "the Lock": (code) => clickLabelled(driver, say(code, "home.lock"), "header"),
    "the window's close": () => closeFromWindowManager(findWindows()[0]),
    "the dialog's Escape": () => driver.actions().sendKeys(Key.ESCAPE).perform(),
  };

  /** The question is put with `text`; keeping on editing leaves the screen as it was. */
  async function asksAndKeep(code, textKey) {
    await waitFor(driver, "[data-discard-prompt]", { text: new RegExp(cut(say(code, textKey))) });
    await press(driver, '[data-discard-prompt] [data-action="keep-editing"]');
    await waitGone(driver, "[data-discard-prompt]");
  }

  /** The question is put, and letting the typed work go goes on with the way out. */
  async function asksAndDiscard(code, textKey) {
    await waitFor(driver, "[data-discard-prompt]", { text: new RegExp(cut(say(code, textKey))) });
    await press(driver, '[data-discard-prompt] [data-action="discard"]');
    await waitGone(driver, "[data-discard-prompt]");
  }

  async function toSettings(code) {
    await clickLabelled(driver, say(code, "home.settings"), "header");
    await waitFor(driver, '[data-view="settings"]');
  }

  /** A field of the settings: typed into, then put back to what it held. */
  const field = (name, css, typed) => {
    let was = null;
    return {
      name,
      ways: ["the top bar", "the Lock", "the window's close"],
      question: "common.discardScreenText",
      async enter() {
        await waitFor(driver, css);
        was = await valueOf(driver, css);
        await typeInto(driver, css, typed);
      },
      holds: () => holds(css, typed),
      undo: () => typeInto(driver, css, was),
    };
  };
  const lockPolicy = () => {
    let was = null;
    return {
      name: "the lock policy",
      ways: ["the top bar", "the Lock", "the window's close"],
      question: "common.discardScreenText",
      async enter() {
        was = await driver.executeScript("return document.querySelector('[data-lock-option]:checked').dataset.lockOption");
        await press(driver, '[data-lock-option]:not(:checked)');
      },
      holds: () => waitScript(driver, "another lock policy chosen",
        "return document.querySelector('[data-lock-option]:checked').dataset.lockOption !== arguments[0]", [was]),
      undo: () => press(driver, `[data-lock-option="${was}"]`),
    };
  };
  const templateEditor = (code) => ({
    name: "the template editor",
    // The dialog covers the top bar and the Lock; the window's close saves it, as it saves the
    // document editor: its own Escape is the way out that asks.
    ways: ["the dialog's Escape"],
    question: "common.discardText",
    async enter() {
      await press(driver, '[data-action="new-template"]');
      await typeInto(driver, 'input[name="template-name"]', "Sigma lease");
      const body = await waitFor(driver, '[role="dialog"] .ProseMirror');
      await body.click();
      await driver.actions().sendKeys("Sigma body").perform();
    },
    holds: () => holds('input[name="template-name"]', "Sigma lease"),
    async undo() {
      await ways["the dialog's Escape"](code);
      await asksAndDiscard(code, "common.discardText");
      await waitGone(driver, 'input[name="template-name"]');
    },
  });

  const settingsPlaces = (code) => [
    field("the firm's name", "#profile-firm_name", "Bufete Sigma"),
    field("a rate", '[data-settings-section="rates"] [data-rate-row]:first-child input[data-field="rate"]', "125"),
    field("the City default", '[data-default-row="custom.city"] input', "SigmaCity"),
    field("the research token", '[data-settings-section="research"] input[name="research-token"]', "abc123"),
    field("the password change", "#password-current", "old password"),
    lockPolicy(),
    templateEditor(code),
  ];

  for (const code of ["en", "es"]) {
    it(`(${code}) every settings section and the template editor ask on every way out, and keep editing`, async (t) => {
      if (stub) return t.skip("needs the real backend");
      await switchLanguage(driver, code);
      await toSettings(code);
      for (const place of settingsPlaces(code)) {
        await place.enter();
        for (const way of place.ways) {
          await ways[way](code);
          await asksAndKeep(code, place.question);
          await place.holds();
          assert.ok(await waitFor(driver, '[data-view="settings"]'), `${place.name}, ${way}: still on the settings`);
        }
        if (code === "en") await shot(driver, `kept-${place.name.replaceAll(" ", "-").replaceAll("'", "")}`);
        await place.undo();
      }
      // Put back, nothing is asked.
      await ways["the top bar"](code);
      await waitFor(driver, '[data-view="reports"]');
      assert.equal(await driver.executeScript("return document.querySelector('[data-discard-prompt]')"), null);
    });

    it(`(${code}) the research search of the main view is kept over the top bar, and asked about by the Lock and the window`, async (t) => {
      if (stub) return t.skip("needs the real backend");
      const query = '[data-view="research"] [data-field="query"]';
      await clickLabelled(driver, say(code, "research.nav"), "header");
      await typeInto(driver, query, "sigma tenancy");
      await ways["the top bar"](code);
      await waitFor(driver, '[data-view="reports"]');
      await clickLabelled(driver, say(code, "research.nav"), "header");
      await holds(query, "sigma tenancy");
      for (const way of ["the Lock", "the window's close"]) {
        await ways[way](code);
        await asksAndKeep(code, "common.discardScreenText");
        await holds(query, "sigma tenancy");
      }
      await typeInto(driver, query, "");
    });

    it(`(${code}) in a client, the research search is kept over a change of tab and asked about by the close`, async (t) => {
      if (stub) return t.skip("needs the real backend");
      // Home, through the top bar's name of the program.
      await press(driver, "header > button");
      await press(driver, `[data-archive-card="${archiveId}"]`);
      await waitFor(driver, "[data-session-running]");
      await press(driver, "#archive-tab-panel-tab-research");
      await press(driver, '[data-subtab="search"]');
      const query = '[data-research-search] [data-field="query"]';
      await typeInto(driver, query, "sigma easement");
      await press(driver, "#archive-tab-panel-tab-notes");
      await waitFor(driver, '[data-archive-tab="notes"]');
      await press(driver, "#archive-tab-panel-tab-research");
      await holds(query, "sigma easement");
      await shot(driver, `research-tab-kept-${code}`);
      ways["the window's close"](code);
      await asksAndKeep(code, "archive.discardDraftsText");
      await press(driver, '[data-action="close-archive"]');
      await asksAndKeep(code, "archive.discardDraftsText");
      await holds(query, "sigma easement");
      await typeInto(driver, query, "");
    });

    it(`(${code}) a version restored over typed text keeps that text as a version of its own`, async (t) => {
      if (stub) return t.skip("needs the real backend");
      const body = (text) => JSON.stringify({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] });
      if (docId === undefined) {
        docId = (await ok(driver, "create_document", {
          archiveId, caseId: null, title: "Lease, first", bodyJson: body("First text."), templateRef: null,
        })).id;
        await ok(driver, "update_document", { id: docId, title: "Lease, second", bodyJson: body("Second text.") });
      }
      const before = (await ok(driver, "document_revisions", { id: docId })).length;
      await press(driver, "#archive-tab-panel-tab-documents");
      await press(driver, `[data-document-row="${docId}"] [data-action="open-document"]`);
      await waitFor(driver, '[data-view="document-editor"] .doc-paper');
      await typeInto(driver, "[data-document-title]", "ChiVersion");
      await press(driver, "button:has([data-versions-count])");
      await press(driver, '[data-dialog="document-versions"] [data-version="1"]');
      await press(driver, '[data-action="restore-version"]');
      const kept = before + 1;
      await waitFor(driver, '[data-document-msg="info"]', {
        text: new RegExp(cut(say(code, "documents.restoredAfterSave").replace("{{n}}", String(kept)))),
      });
      await shot(driver, `version-restored-${code}`);
      const revisions = await ok(driver, "document_revisions", { id: docId });
      assert.equal(revisions.length, kept);
      assert.equal(revisions.at(-1).title, "ChiVersion");
      assert.equal(await valueOf(driver, "[data-document-title]"), "Lease, first");
      // Leaving the tab saves the restored version, as the status says.
      await press(driver, "#archive-tab-panel-tab-notes");
      await waitFor(driver, '[data-archive-tab="notes"]');
      const after = await ok(driver, "document_revisions", { id: docId });
      assert.equal(after.length, kept + 1);
      assert.equal(after.at(-1).title, "Lease, first");
      // The client is closed through its session's dialog, nothing typed being left.
      await press(driver, '[data-action="close-archive"]');
      await waitFor(driver, '[data-close-dialog="open"] [data-option-amount]');
      await press(driver, '[data-close-option] [data-action="close-type"]');
      await waitGone(driver, "[data-close-dialog]");
      await waitFor(driver, '[data-view="home"]');
    });
  }

  it("let go, typed work goes with the way out and is not saved; saved, it stays over the Lock", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await switchLanguage(driver, "en");
    const firm = "#profile-firm_name";
    const city = '[data-default-row="custom.city"] input';
    await toSettings("en");
    await typeInto(driver, firm, "Bufete Sigma");
    await ways["the top bar"]("en");
    await asksAndDiscard("en", "common.discardScreenText");
    await waitFor(driver, '[data-view="reports"]');
    await toSettings("en");
    await holds(firm, "Ortega Abogados");

    await typeInto(driver, city, "SigmaCity");
    await ways["the Lock"]("en");
    await asksAndDiscard("en", "common.discardScreenText");
    await unlockThroughScreen(driver);
    await toSettings("en");
    await holds(city, "");

    await typeInto(driver, city, "SigmaCity");
    await press(driver, '[data-default-row="custom.city"] [data-action="save-default"]');
    await waitUntil("the City default stored", async () =>
      (await ok(driver, "list_field_defaults")).some((row) => row.key === "custom.city" && row.value === "SigmaCity"));
    await waitGone(driver, '[data-default-row="custom.city"] [data-action="save-default"]');
    await ways["the Lock"]("en");
    await waitFor(driver, 'form[data-stage="locked"]');
    await unlockThroughScreen(driver);
    await toSettings("en");
    await holds(city, "SigmaCity");
  });

  it("let go, the window's close closes the window", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await typeInto(driver, "#profile-firm_name", "Bufete Sigma");
    ways["the window's close"]("en");
    await asksAndDiscard("en", "common.discardScreenText");
    await waitWindowGone();
  });
});
