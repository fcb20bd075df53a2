// The first screens in the real window, in the order a new user meets them: the setup wizard on
// an empty data folder, the recovery key, the language surviving a restart, locking and
// unlocking, recovery with the key, and closing the window. The real setup derives its keys with
// the full Argon2 cost, so the folder set up through the window is set up once and carried from
// step to step: the steps run in order and each builds on the one before.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { call, closeWindow, hasStubBackend, openWindow, waitUntil, within } from "./helpers.mjs";
import {
  alertText,
  button,
  callText,
  clickButton,
  closeFromWindowManager,
  dataDir,
  emptyDataDir,
  inputValue,
  openWindowRecordingExit,
  pageText,
  programProcesses,
  screenshotFolder,
  textOf,
  typeInto,
  waitFor,
  waitForText,
  windows,
} from "./first-run-helpers.mjs";

const RECOVERY_KEY = /^[A-Z2-7]{4}(-[A-Z2-7]{4}){7}$/;

const lawyer = {
  full_name: "Ana María Pérez Ñúñez",
  email: "ana.perez@bufete-perez.es",
  // Typed with surrounding spaces: the backend stores it trimmed.
  firm_name: "  Bufete Pérez & Asociados  ",
  bar_number: "ICAM 12.345",
};
const firstPassword = "Contraseña del año 1";
const recoveredPassword = "a new password 2";

/** The language switch of the page's header: its button for `language` ("es" or "en"). */
async function languageButton(driver, language) {
  await waitFor(driver, '[role="group"] button[aria-pressed]');
  for (const candidate of await driver.findElements({ css: '[role="group"] button[aria-pressed]' })) {
    if ((await candidate.getAttribute("textContent")).trim() === language) return candidate;
  }
  throw new Error(`no language button ${language}`);
}

function lang(driver) {
  return driver.executeScript("return document.documentElement.lang");
}

async function status(driver) {
  const answer = await call(driver, "app_status");
  assert.equal(answer.status, 200, JSON.stringify(answer));
  return answer.body;
}

/** Waits for the program of the closed session to end, so that two never share the folder. */
async function waitProgramEnded(what) {
  await waitUntil(what, () => programProcesses().length === 0, 30000);
}

/** The unlock screen: types the password and presses the submit button labelled `submit`. */
async function unlockWith(driver, password, submit) {
  await waitFor(driver, 'form[data-stage="locked"]');
  await typeInto(driver, "password", password);
  await clickButton(driver, submit);
}

describe("the first run in the real window", () => {
  let driver;
  let stub = false;
  let recoveryKey = null;
  const shots = screenshotFolder("first-run");

  before(async () => {
    emptyDataDir();
    driver = await openWindow();
    stub = await hasStubBackend(driver);
    if (!stub) console.log(`first-run screenshots: ${shots.folder}`);
  });
  after(() => closeWindow(driver));

  // Closes the window, waits for its program to end and opens the window again through a
  // launcher that records the program's exit status; answers the file it records it in.
  async function reopenRecordingExit() {
    await closeWindow(driver);
    driver = null;
    await waitProgramEnded("the closed program");
    const statusFile = path.join(process.env.E2E_WORK || path.dirname(dataDir), "first-run-exit-status");
    driver = await openWindowRecordingExit(statusFile);
    return statusFile;
  }

  /** The exit status recorded in `statusFile`, once the program has ended. */
  const recordedExit = (statusFile, ms) =>
    waitUntil("the program's exit", () => fs.existsSync(statusFile) && fs.readFileSync(statusFile, "utf8").trim(), ms);

  it("shows the setup wizard in Spanish on the first start of an empty data folder", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await waitFor(driver, '[data-setup-step="language"]');
    assert.equal(await lang(driver), "es");
    await waitUntil("the web view's language", async () =>
      (await driver.executeScript("return navigator.language")).startsWith("es"), 10000);
    assert.equal(await textOf(driver, "[data-setup-progress]"), "Paso 1 de 4");
    const shown = await pageText(driver);
    assert.match(shown, /Elija su idioma/);
    assert.match(shown, /Puede cambiarlo en cualquier momento\./);
    assert.ok(await button(driver, "Español"));
    assert.ok(await button(driver, "English"));
    await shots.take(driver, "wizard-language");

    const answer = await status(driver);
    assert.equal(answer.stage, "needs_setup");
    assert.equal(answer.locale, "es");
    assert.equal(answer.schema_version, null);
    assert.deepEqual(answer.lock, { mode: "always" });
  });

  it("sets up through the wizard, shows the recovery key once with its caption, and opens home", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await clickButton(driver, "Español");
    await waitFor(driver, '[data-setup-step="profile"]');
    assert.equal(await textOf(driver, "[data-setup-progress]"), "Paso 2 de 4");

    // An empty profile stops at the form: every field is required.
    await clickButton(driver, "Siguiente");
    await waitForText(driver, "Este campo es obligatorio");
    const required = (await pageText(driver)).split("Este campo es obligatorio").length - 1;
    assert.equal(required, 4);
    await shots.take(driver, "wizard-profile-required");

    for (const [name, value] of Object.entries(lawyer)) await typeInto(driver, name, value);
    await shots.take(driver, "wizard-profile");
    await clickButton(driver, "Siguiente");
    await waitFor(driver, '[data-setup-step="password"]');
    assert.equal(await textOf(driver, "[data-setup-progress]"), "Paso 3 de 4");

    // A short password with a differing confirmation shows both messages and calls nothing.
    await typeInto(driver, "password", "corta");
    await typeInto(driver, "confirm", "otra");
    await clickButton(driver, "Siguiente");
    await waitForText(driver, "Mínimo 10 caracteres");
    assert.match(await pageText(driver), /Las contraseñas no coinciden/);
    assert.equal((await status(driver)).stage, "needs_setup");
    await shots.take(driver, "wizard-password-invalid");

    await typeInto(driver, "password", firstPassword);
    await typeInto(driver, "confirm", firstPassword);
    const started = Date.now();
    await clickButton(driver, "Siguiente");
    await waitFor(driver, '[data-setup-step="recovery"]', 60000);
    console.log(`setup through the window took ${Date.now() - started} ms`);

    assert.equal(await textOf(driver, "[data-setup-progress]"), "Paso 4 de 4");
    recoveryKey = (await textOf(driver, "[data-recovery-key]")).trim();
    assert.match(recoveryKey, RECOVERY_KEY);
    assert.equal(recoveryKey.length, 39);
    const caption = await driver.executeScript(
      "return document.querySelector('[data-recovery-key]').previousElementSibling.innerText");
    assert.equal(caption.trim(), `Pendrel — Clave de recuperación · ${lawyer.full_name}`);
    const shown = await pageText(driver);
    assert.match(shown, /Su clave de recuperación/);
    assert.match(shown, /esta es la ÚNICA forma de recuperar sus datos/);
    assert.ok(await button(driver, "Copiar"));
    assert.ok(await button(driver, "Imprimir"));
    assert.equal(await driver.executeScript("return document.querySelectorAll('input[type=password]').length"), 0);

    const finish = await button(driver, "Comenzar a usar Pendrel");
    assert.equal(await finish.isEnabled(), false, "finishing waits for the check box");
    await shots.take(driver, "wizard-recovery-key");
    await (await waitFor(driver, 'input[data-check="recovery-saved"]')).click();
    assert.equal(await finish.isEnabled(), true);
    await finish.click();

    await waitFor(driver, '[data-stage="unlocked"]', 20000);
    await waitForText(driver, `Hola, ${lawyer.full_name}`);
    assert.ok(!(await pageText(driver)).includes(recoveryKey), "the key is not shown again");
    await shots.take(driver, "home-es");

    const answer = await status(driver);
    assert.equal(answer.stage, "unlocked");
    assert.equal(answer.locale, "es");
    assert.equal(answer.schema_version, answer.latest_schema_version);
    const profile = (await call(driver, "get_profile")).body;
    assert.equal(profile.full_name, lawyer.full_name);
    assert.equal(profile.firm_name, lawyer.firm_name.trim());

    // The key file records the full cost, and nothing in the folder holds the key's text.
    const keys = JSON.parse(fs.readFileSync(path.join(dataDir, "keys.json"), "utf8"));
    assert.deepEqual(keys.kdf, { m_cost_kib: 65536, t_cost: 3, p_cost: 1 });
    const bare = recoveryKey.replaceAll("-", "");
    for (const name of fs.readdirSync(dataDir)) {
      const file = path.join(dataDir, name);
      if (!fs.statSync(file).isFile()) continue;
      const bytes = fs.readFileSync(file, "latin1");
      assert.ok(!bytes.includes(recoveryKey) && !bytes.includes(bare), `${name} holds the recovery key`);
    }
  });

  it("switches to English, and the choice survives closing and reopening the program", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await (await languageButton(driver, "en")).click();
    await waitForText(driver, `Hello, ${lawyer.full_name}`);
    assert.equal(await lang(driver), "en");
    await waitUntil("the stored locale", async () => (await status(driver)).locale === "en", 10000);
    // The web view itself follows the choice, not the system's language.
    await waitUntil("the web view's language", async () =>
      (await driver.executeScript("return navigator.language")).startsWith("en"), 10000);

    await clickButton(driver, "Settings");
    await waitFor(driver, '[data-view="settings"] [data-settings-section="profile"]');
    assert.equal(await inputValue(driver, "full_name"), lawyer.full_name);
    assert.equal(await inputValue(driver, "firm_name"), lawyer.firm_name.trim());
    assert.match(await pageText(driver), /Change password/);
    await shots.take(driver, "settings-en");
    const config = JSON.parse(fs.readFileSync(path.join(dataDir, "config.json"), "utf8"));
    assert.equal(config.locale, "en");

    await closeWindow(driver);
    driver = null;
    await waitProgramEnded("the closed program");
    driver = await openWindow();
    await waitFor(driver, 'form[data-stage="locked"]', 20000);
    await waitForText(driver, "Welcome back");
    assert.equal(await lang(driver), "en");
    assert.ok((await driver.executeScript("return navigator.language")).startsWith("en"));
    assert.ok(await button(driver, "Open"));
    await shots.take(driver, "unlock-en-after-restart");
    const answer = await status(driver);
    assert.equal(answer.stage, "locked");
    assert.equal(answer.locale, "en");
  });

  it("locks from the top bar; a wrong password shows the translated error, the right one unlocks", async (t) => {
    if (stub) return t.skip("needs the real backend");
    await unlockWith(driver, firstPassword, "Open");
    await waitFor(driver, '[data-stage="unlocked"]', 20000);
    await clickButton(driver, "Lock");
    await waitFor(driver, 'form[data-stage="locked"]');
    assert.equal((await status(driver)).stage, "locked");

    await unlockWith(driver, "not my password", "Open");
    await waitUntil("the error", async () => (await alertText(driver)) === "Wrong password.", 15000);
    assert.equal(await inputValue(driver, "password"), "", "a failed unlock empties the field");
    assert.equal((await status(driver)).stage, "locked");
    await shots.take(driver, "unlock-wrong-password");

    await unlockWith(driver, firstPassword, "Open");
    await waitFor(driver, '[data-stage="unlocked"]', 20000);
    await waitForText(driver, `Hello, ${lawyer.full_name}`);
    assert.equal((await status(driver)).stage, "unlocked");
  });

  it("recovers with the recovery key and a new password; then only the new password opens", async (t) => {
    if (stub) return t.skip("needs the real backend");
    assert.ok(recoveryKey, "the setup step kept the key");
    await clickButton(driver, "Lock");
    await waitFor(driver, 'form[data-stage="locked"]');
    await clickButton(driver, "Forgot your password?");
    await waitFor(driver, 'form[data-stage="recovering"]');
    assert.equal(
      await (await waitFor(driver, 'input[name="key"]')).getAttribute("placeholder"),
      "XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX");

    // A well-formed key that is not this folder's: the translated error, fields kept.
    const wrongKey = recoveryKey.startsWith("AAAA") ? recoveryKey.replace(/^AAAA/, "BBBB") : recoveryKey.replace(/^..../, "AAAA");
    await typeInto(driver, "key", wrongKey);
    await typeInto(driver, "password", recoveredPassword);
    await typeInto(driver, "confirm", recoveredPassword);
    await clickButton(driver, "Recover access");
    await waitUntil("the error", async () => (await alertText(driver)) === "Wrong recovery key.", 20000);
    assert.equal(await inputValue(driver, "key"), wrongKey);
    assert.equal(await (await button(driver, "Recover access")).isEnabled(), true, "the form is usable again");
    assert.equal(await inputValue(driver, "password"), recoveredPassword);
    await shots.take(driver, "recovery-wrong-key");

    // The key as a person copies it from paper: lower case, spaces for hyphens.
    await typeInto(driver, "key", recoveryKey.toLowerCase().replaceAll("-", " "));
    await shots.take(driver, "recovery");
    await clickButton(driver, "Recover access");
    await waitFor(driver, '[data-stage="unlocked"]', 30000);
    await waitForText(driver, `Hello, ${lawyer.full_name}`);

    await clickButton(driver, "Lock");
    await unlockWith(driver, firstPassword, "Open");
    await waitUntil("the error", async () => (await alertText(driver)) === "Wrong password.", 15000);
    assert.equal((await status(driver)).stage, "locked");
    await unlockWith(driver, recoveredPassword, "Open");
    await waitFor(driver, '[data-stage="unlocked"]', 20000);
    await shots.take(driver, "home-en-after-recovery");
  });

  it("closes the program with exit status 0 when the window manager closes the unlocked window", async (t) => {
    if (stub) return t.skip("needs the real backend");
    const statusFile = await reopenRecordingExit();
    await unlockWith(driver, recoveredPassword, "Open");
    await waitFor(driver, '[data-stage="unlocked"]', 20000);
    const shown = await waitUntil("the window", () => {
      const found = windows();
      return found.length === 1 && found;
    }, 30000);
    await shots.take(driver, "before-close");

    closeFromWindowManager(shown[0]);
    assert.equal(await recordedExit(statusFile, 20000), "0");
    assert.deepEqual(windows(), []);
    assert.deepEqual(programProcesses(), []);
    await closeWindow(driver);
    driver = null;
  });

  it("answers setup, lock and unlock through the window's bridge as the commands say", async (t) => {
    if (stub) return t.skip("needs the real backend");
    emptyDataDir();
    driver = await openWindow();
    await waitFor(driver, '[data-setup-step="language"]');
    assert.equal((await status(driver)).stage, "needs_setup");

    const profile = { full_name: "Luis Gómez", email: "luis@example.org", firm_name: "Gómez Abogados", bar_number: "7" };
    const short = await call(driver, "setup", { profile, password: "123456789", locale: "en" });
    assert.equal(short.ok, false);
    assert.equal(short.body.code, "validation");
    assert.equal(short.body.message, "invalid input: password must have at least 10 characters");
    assert.ok(!fs.existsSync(path.join(dataDir, "keys.json")));

    const password = "bridge password ñ";
    const setup = await call(driver, "setup", { profile, password, locale: "en" });
    assert.equal(setup.status, 200, JSON.stringify(setup));
    assert.deepEqual(Object.keys(setup.body), ["recovery_key"]);
    assert.match(setup.body.recovery_key, RECOVERY_KEY);

    const again = await call(driver, "setup", { profile, password, locale: "en" });
    assert.equal(again.ok, false);
    assert.equal(again.body.code, "already_set_up");

    const unlockedText = await callText(driver, "app_status");
    assert.equal(unlockedText.status, 200);
    const unlocked = JSON.parse(unlockedText.text);
    assert.deepEqual(Object.keys(unlocked),
      ["stage", "locale", "app_version", "schema_version", "latest_schema_version", "data_dir", "lock"]);
    assert.equal(unlocked.stage, "unlocked");
    assert.equal(unlocked.locale, "en");
    assert.equal(unlocked.schema_version, 12);
    assert.equal(unlocked.latest_schema_version, 12);
    assert.equal(unlocked.data_dir, dataDir);
    assert.deepEqual(unlocked.lock, { mode: "always" });

    const lock = await call(driver, "lock");
    assert.equal(lock.status, 200);
    assert.equal(lock.body, null);
    const locked = await status(driver);
    assert.equal(locked.stage, "locked");
    assert.equal(locked.schema_version, null);

    const wrong = await call(driver, "unlock", { password: "bridge password n" });
    assert.equal(wrong.ok, false);
    assert.equal(wrong.body.code, "invalid_password");
    assert.equal((await status(driver)).stage, "locked");

    const right = await callText(driver, "unlock", { password });
    assert.equal(right.status, 200, JSON.stringify(right));
    assert.equal(right.text, '{"migration":{"from":12,"to":12,"backup":null}}');
    assert.equal((await status(driver)).stage, "unlocked");

    const recovered = await call(driver, "recover", { recoveryKey: setup.body.recovery_key, newPassword: "after recovery 1" });
    assert.deepEqual(recovered.body, { migration: { from: 12, to: 12, backup: null } });
    assert.equal((await call(driver, "unlock", { password })).body.code, "invalid_password");
  });

  it("ends with exit status 0 when the test session that opened the window is closed", {
    todo: "the web driver ends the program's process itself when it deletes the session, at times before " +
      "the program has exited on its own, so the exit status cannot always be observed from here",
  }, async (t) => {
    if (stub) return t.skip("needs the real backend");
    const statusFile = await reopenRecordingExit();
    await waitFor(driver, 'form[data-stage="locked"]');
    // The driver may report the window gone when the program ends before it has finished
    // deleting the session; what this test pins is how the program ends.
    await within(15000, "session end", driver.quit()).catch(() => {});
    driver = null;
    assert.equal(await recordedExit(statusFile, 15000), "0");
  });
});
