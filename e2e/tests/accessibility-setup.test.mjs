// Accessibility of the first run in the real window: the setup wizard's steps in Spanish and in
// English with no serious or critical axe-core violation, a refused step taking focus to its
// first invalid field (described by its message), and a password mismatch announced.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";

import { closeWindow, hasStubBackend, openWindow } from "./helpers.mjs";
import { artifactsDir, click, screenshotter, typeInto, waitFor } from "./archives-helpers.mjs";
import { auditor, chooseLanguage } from "./accessibility-helpers.mjs";
import { emptyDataDir } from "./first-run-helpers.mjs";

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

