// Accessibility in the real window: axe-core runs inside the page on the unlock screen and the
// main views, in Spanish and in English, and any violation fails; focus goes
// to each new view's heading; the new-client dialog is walked by keyboard (focus goes in, Tab
// stays inside, Escape closes it and gives focus back to the button that opened it), and so is
// the template editor; the reports' client search is judged with its list open.
import { after, before, describe, it } from "node:test";

import { Key } from "selenium-webdriver";

import { closeWindow } from "./helpers.mjs";
import {
  artifactsDir,
  click,
  openWithOneClient,
  screenshotter,
  unlockThroughScreen,
  waitFor,
  waitScript,
} from "./archives-helpers.mjs";
import { auditor, chooseLanguage, topBarButton, walkDialog } from "./accessibility-helpers.mjs";

describe("accessibility of the daily screens", () => {
  const shot = screenshotter(artifactsDir("accessibility"));
  const { audit, check } = auditor();
  let driver;
  let stub = false;
  let archiveId;

  before(async () => {
    ({ driver, stub, archiveId } = await openWithOneClient("Ana Ruiz Colón", { unlock: false }));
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
        // On the view's heading, or on a field the view gave focus to itself (research's query).
        await waitScript(
          driver,
          `focus in the ${view} view`,
          "return document.querySelector(arguments[0]).contains(document.activeElement)",
          [`[data-view="${view}"]`],
        );
        // The reports view is judged with its report shown: the export buttons turn enabled (and
        // change colour) when the answer comes.
        if (view === "reports") await waitFor(driver, 'button[data-export="pdf"]:not([disabled])');
        await audit(driver, `${view} (${lang})`);
      }
    }
    await click(driver, "header button");
    await waitFor(driver, '[data-view="home"]');
    await walkDialog(driver, '[data-action="new-archive"]', "[data-new-archive]", audit, "new client dialog (en)");
    // The client search of the reports with its list open and an option highlighted by key.
    await click(driver, topBarButton("chart-column"));
    const search = await waitFor(driver, '[data-view="reports"] [role="combobox"]');
    await search.click();
    await waitFor(driver, '[data-view="reports"] [role="listbox"]:not([hidden]) [role="option"]');
    await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
    await waitScript(driver, "an option highlighted", "return !!document.activeElement?.getAttribute('aria-activedescendant')");
    await audit(driver, "reports client search open (en)");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    // The template editor is a dialog over the settings.
    await click(driver, topBarButton("settings"));
    await walkDialog(driver, '[data-action="new-template"]', '[data-dialog="template-editor"]', audit, "template editor (en)");
    check();
  });
});
