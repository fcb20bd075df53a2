// Sync in the real window against the loopback stand-in of the cloud service: sync is turned on
// in the settings, an archive made in the window arrives in the data folder of the lawyer's other
// computer (pendrel-headless on a copy of the same data), changes of that computer that cannot
// be combined are named in the settings until a sync combines them, and closing the window with
// changes not yet sent, which the settings point out, runs the final sync behind the closing
// dialog, in Spanish. The screens open here take what the laptop changed in place: the forms,
// the template editor (whose note of the laptop's text stays in view while writing), the
// research token (against the loopback stand-in of the case-law service). Each test starts from
// what it needs (sync on here, its own clients and templates, no dialog left open), whatever
// became of the ones before it. Needs a build configured with PENDREL_TEST_ENDPOINTS=ON
// (scripts/test does so); other builds skip it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";

import { Key } from "selenium-webdriver";

import { call, closeFromWindowManager, closeWindow, findWindows, waitUntil } from "./helpers.mjs";
import {
  artifactsDir,
  click,
  clickLabelled,
  prepareDataFolder,
  screenshotter,
  typeInto,
  waitFor,
  waitGone,
  waitScript,
  waitWindowGone,
} from "./archives-helpers.mjs";
import { cloudSkipReason, copyToLaptop, openCloudWindow, otherComputer, startCloudFake } from "./cloud-helpers.mjs";
import { startFake as startResearchFake } from "./research-helpers.mjs";

const work = path.join(process.env.E2E_WORK ?? "/tmp", "cloud-sync");
const laptop = path.join(work, "laptop");

const archiveNames = (answers) => JSON.stringify(answers);

/** Waits until the field matching `css` holds `value`. */
const waitValue = (driver, css, value) =>
  waitScript(driver, `${css} holding ${value}`, "return document.querySelector(arguments[0])?.value === arguments[1]", [css, value]);
const valueOf = (driver, css) => driver.executeScript("return document.querySelector(arguments[0]).value", css);
/** A rate in the rates table's form: cents as "150.00". */
const rateText = (cents) => (cents / 100).toFixed(2);
/** What a save of `record` sends, with `patch` over it. */
const inputOf = (record, keys, patch = {}) => ({ ...Object.fromEntries(keys.map((key) => [key, record[key]])), ...patch });
const rateKeys = ["id", "name_es", "name_en", "pricing", "rate_cents", "active"];
const templateKeys = ["id", "name", "category", "locale", "description", "based_on", "body_json"];

/** The cloud status as this computer's backend answers it now. */
const cloudState = async (driver) => (await call(driver, "cloud_backup_state")).body;

/**
 * Sync on here, with a pass ended: what a test needs that the first test makes in the settings,
 * made by the backend's call when that test did not get so far.
 */
async function syncingHere(driver) {
  if (!(await cloudState(driver)).sync) {
    const set = await call(driver, "cloud_sync_set", { on: true });
    assert.ok(set.ok, JSON.stringify(set.body));
  }
  await waitUntil(
    "this computer's first sync pass",
    async () => {
      const state = await cloudState(driver);
      return state.busy === null && (state.last_sync !== null || state.sync_error !== null) && state;
    },
    60000,
  );
}

/**
 * Closes what a test before this one left open when it stopped midway (a dialog, the question
 * about what was typed in it): Escape, and "Discard" where it asks.
 */
async function leaveOpenDialogs(driver) {
  const open = () =>
    driver.executeScript(
      `if (document.querySelector('[data-discard-prompt] [data-action="discard"]')) return "prompt";
       return document.querySelectorAll('[role="dialog"]').length;`,
    );
  for (let step = 0; step < 8; step++) {
    const before = await open();
    if (before === 0) return;
    if (before === "prompt") await click(driver, '[data-discard-prompt] [data-action="discard"]');
    else await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitUntil("the dialog left open to answer", async () => (await open()) !== before, 10000).catch(() => {});
  }
  assert.equal(await open(), 0, "a dialog left open by a test before stays open");
}

/** The laptop's new client `name`, sent to the service: answers its id. */
function clientOnLaptop(fake, name) {
  const [made] = otherComputer(laptop, fake, [["create_archive", { input: { kind: "person", display_name: name } }], ["cloud_sync_now"]]);
  return made.archive.id;
}

/** This window's sync pass, which combines what the laptop sent and shows the merge's note. */
async function syncHere(driver) {
  const pass = await call(driver, "cloud_sync_now");
  assert.equal(pass.body.outcome, "done", JSON.stringify(pass.body));
  await waitFor(driver, '[data-sync-note="success"]', { text: /made on Laptop/ });
}

describe("sync in the real window", () => {
  const shot = screenshotter(artifactsDir("cloud-sync"));
  let skip = cloudSkipReason();
  let fake;
  let research;
  let driver;

  before(async () => {
    if (skip) return;
    fake = await startCloudFake({ "tok-office": "Office", "tok-laptop": "Laptop" });
    // The research token's form checks the token with the case-law service: its stand-in.
    research = await startResearchFake();
    prepareDataFolder();
    copyToLaptop(laptop);
    ({ driver, skip } = await openCloudWindow(work, fake, {
      PENDREL_RESEARCH_BASE: research.addresses.site,
      PENDREL_RESEARCH_STORAGE_BASE: research.addresses.storage,
    }));
  });
  after(async () => {
    await closeWindow(driver);
    fake?.stop();
    await research?.stop();
  });
  // What every test but the first starts from.
  const ready = async () => {
    await leaveOpenDialogs(driver);
    await syncingHere(driver);
  };

  it("turns sync on in the settings, and an archive made here arrives on the other computer", async (t) => {
    if (skip) return t.skip(skip);
    await clickLabelled(driver, "Settings", "header");
    await waitFor(driver, "[data-cloud-panel]");
    await click(driver, '[data-cloud-panel] input[name="cloud-sync"]');
    // The first pass sends everything this computer holds; the line follows its last event,
    // whether the switch's answer comes before it or after.
    await waitFor(driver, "[data-cloud-panel] [data-sync-line]", { text: /^Last synced: /, ms: 60000 });
    assert.ok((await fake.control("counts")).changes >= 1);
    // Syncing is no backup: once the pass has ended the light still says there is none.
    await waitFor(driver, 'header [data-backup-light="never"]');
    await shot(driver, "sync-on");

    await click(driver, "header > button");
    await click(driver, '[data-action="new-archive"]');
    await click(driver, '[data-kind-choice="person"]');
    await typeInto(driver, '[data-new-archive] input[name="display_name"]', "Inés Calvo");
    await click(driver, '[data-action="create-archive"]');
    await waitGone(driver, "[data-new-archive]");
    await waitFor(driver, "[data-session-running]");
    // Closing the client's file sends its changes.
    const before = (await fake.control("counts")).changes;
    await click(driver, '[data-action="close-archive"]');
    await click(driver, '[data-close-option="consultation"] [data-action="close-type"]');
    await waitGone(driver, "[data-close-dialog]");
    await waitUntil("the change set of the new archive", async () => (await fake.control("counts")).changes > before, 60000);

    const [pass, archives] = otherComputer(laptop, fake, [["cloud_sync_now"], ["list_archives"]]);
    assert.equal(pass.outcome, "done", JSON.stringify(pass));
    assert.equal(pass.merged[0].device, "Office");
    assert.match(archiveNames(archives), /Inés Calvo/);
  });

  it("names the other computer's changes that could not be combined, until a sync combines them", async (t) => {
    if (skip) return t.skip(skip);
    await ready();
    otherComputer(laptop, fake, [["create_archive", { input: { kind: "person", display_name: "Rita Mora" } }], ["cloud_sync_now"]]);
    // The service hands this computer a file of the size of the laptop's new change set that is
    // not one ("/put/<id>/<part>" of its upload).
    const upload = (await fake.control("requests")).filter((r) => r.server === "storage" && r.method === "PUT").at(-1);
    const id = upload.path.split("/")[2];
    await fake.control("script", { method: "GET", path: `/get/${id}`, body: "x".repeat(upload.size) });
    const refused = await call(driver, "cloud_sync_now");
    assert.equal(refused.body.outcome, "failed", JSON.stringify(refused.body));

    await clickLabelled(driver, "Settings", "header");
    const notice = await waitFor(driver, '[data-cloud-panel] [data-sync-refused="damaged"]', {
      text: /^The changes made on Laptop couldn't be combined with this computer's data\.\s*The file that carries them is damaged/,
    });
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", notice);
    await shot(driver, "sync-refused");

    // The next pass gets the change set as stored and combines it: the notice goes.
    const merged = await call(driver, "cloud_sync_now");
    assert.equal(merged.body.outcome, "done", JSON.stringify(merged.body));
    await waitGone(driver, "[data-cloud-panel] [data-sync-refused]");
    const archives = await call(driver, "list_archives", {});
    assert.match(JSON.stringify(archives.body), /Rita Mora/);
  });

  it("a form open here while the laptop changes another field of the same record saves both changes", async (t) => {
    if (skip) return t.skip(skip);
    await ready();
    await clickLabelled(driver, "Settings", "header");
    const form = '[data-settings-form="profile"]';
    await typeInto(driver, `${form} input[name="firm_name"]`, "Calvo & Mora");
    const [profile] = otherComputer(laptop, fake, [["get_profile"]]);
    const { full_name, firm_name, bar_number } = profile;
    otherComputer(laptop, fake, [["update_profile", { profile: { full_name, email: "ana@laptop.test", firm_name, bar_number } }], ["cloud_sync_now"]]);
    await syncHere(driver);
    // The field not typed into takes the laptop's email; the typed name stays.
    await waitValue(driver, `${form} input[name="email"]`, "ana@laptop.test");
    assert.equal(await valueOf(driver, `${form} input[name="firm_name"]`), "Calvo & Mora");
    await shot(driver, "profile-merged");
    await click(driver, `${form} button[type="submit"]`);
    await waitFor(driver, `${form} [role="status"]`, { text: /^Saved/ });
    const stored = (await call(driver, "get_profile")).body;
    assert.deepEqual([stored.email, stored.firm_name], ["ana@laptop.test", "Calvo & Mora"]);
  });

  it("the rates and the field defaults keep what is typed here and show what the laptop changed", async (t) => {
    if (skip) return t.skip(skip);
    await ready();
    await clickLabelled(driver, "Settings", "header");
    const [types, billing] = otherComputer(laptop, fake, [["list_revision_types", { includeInactive: true }], ["get_billing_settings"]]);
    // The type stopped is not the one the laptop bills in Reports below.
    const [named, ...others] = types.filter((type) => type.active);
    const stopped = others.find((type) => type.id !== "consultation");
    const row = `[data-rate-row="${named.id}"]`;
    const currency = '[data-rates-settings] [data-field="currency"]';
    await typeInto(driver, currency, "EUR");
    await typeInto(driver, `${row} [data-field="name_en"]`, "First consultation");
    // The laptop changes the increment, the typed row's rate, stops another type, adds one and
    // sets a field default.
    const increment = billing.increment_minutes === 15 ? 30 : 15;
    const rate = named.rate_cents + 2500;
    otherComputer(laptop, fake, [
      ["save_billing_settings", { settings: { ...billing, increment_minutes: increment } }],
      ["save_revision_type", { input: inputOf(named, rateKeys, { rate_cents: rate }) }],
      ["save_revision_type", { input: inputOf(stopped, rateKeys, { active: false }) }],
      ["save_revision_type", { input: { id: null, name_es: "Mediación", name_en: "Mediation", pricing: "flat", rate_cents: 30000, active: true } }],
      ["save_field_default", { input: { key: "custom.city", label: "City", value: "San Juan" } }],
      ["cloud_sync_now"],
    ]);
    await syncHere(driver);
    await waitValue(driver, '[data-rates-settings] [data-field="increment"]', String(increment));
    await waitValue(driver, `${row} [data-field="rate"]`, rateText(rate));
    const stoppedBox = `[data-rate-row="${stopped.id}"] [data-field="active"]`;
    await waitScript(driver, `${stoppedBox} unticked`, "return document.querySelector(arguments[0])?.checked === false", [stoppedBox]);
    await waitScript(driver, "the laptop's new rate", `return [...document.querySelectorAll('[data-rate-row] [data-field="name_es"]')].some((e) => e.value === "Mediación")`);
    await waitValue(driver, '[data-default-row="custom.city"] input', "San Juan");
    assert.equal(await valueOf(driver, currency), "EUR");
    assert.equal(await valueOf(driver, `${row} [data-field="name_en"]`), "First consultation");
    await shot(driver, "rates-merged");

    await click(driver, '[data-action="save-billing-settings"]');
    await waitFor(driver, '[data-rates-message="success"]');
    await click(driver, `${row} [data-action="save-rate"]`);
    await waitFor(driver, `${row} [role="status"]`);
    // Both computers hold both changes once this one has synced.
    const pass = await call(driver, "cloud_sync_now");
    assert.equal(pass.body.outcome, "done", JSON.stringify(pass.body));
    const [, there, thereTypes] = otherComputer(laptop, fake, [["cloud_sync_now"], ["get_billing_settings"], ["list_revision_types", { includeInactive: true }]]);
    const here = (await call(driver, "get_billing_settings")).body;
    const hereTypes = (await call(driver, "list_revision_types", { includeInactive: true })).body;
    for (const [settings, list] of [[here, hereTypes], [there, thereTypes]]) {
      assert.deepEqual([settings.currency, settings.increment_minutes], ["EUR", increment]);
      const saved = list.find((type) => type.id === named.id);
      assert.deepEqual([saved.name_en, saved.rate_cents], ["First consultation", rate]);
    }
  });

  it("the settings' templates, Reports and Home's search show the laptop's records without leaving the screen", async (t) => {
    if (skip) return t.skip(skip);
    await ready();
    await clickLabelled(driver, "Settings", "header");
    const body = JSON.stringify({ type: "doc", content: [{ type: "paragraph" }] });
    const template = { id: null, name: "Carta de aviso", category: "other", locale: "es", description: "", based_on: null, body_json: body };
    otherComputer(laptop, fake, [["save_template", { input: template }], ["cloud_sync_now"]]);
    await syncHere(driver);
    await waitFor(driver, "[data-own-template] [data-template-name]", { text: /^Carta de aviso$/ });
    assert.ok(await driver.executeScript("return document.querySelector('[data-view=\"settings\"]') !== null"));

    // The laptop bills a session of this month while Reports shows the month here.
    await clickLabelled(driver, "Reports", "header");
    const sessions = await waitFor(driver, '[data-card="sessions"]', { text: /\d$/ });
    const before = Number((await sessions.getText()).match(/(\d+)$/)[1]);
    const rita = clientOnLaptop(fake, "Rita Campos");
    const [opened] = otherComputer(laptop, fake, [["open_archive", { id: rita }]]);
    const lines = [{ revision_type_id: "consultation" }];
    otherComputer(laptop, fake, [["close_session", { sessionId: opened.session.id, lines, summary: null, caseId: null }], ["cloud_sync_now"]]);
    await syncHere(driver);
    await waitFor(driver, '[data-card="sessions"]', { text: new RegExp(`${before + 1}$`) });

    await click(driver, "header > button");
    await typeInto(driver, 'input[name="archive-search"]', "Rita");
    await waitFor(driver, "[data-archive-card]", { text: /Rita Campos/ });
    otherComputer(laptop, fake, [["create_archive", { input: { kind: "person", display_name: "Rita Soler" } }], ["cloud_sync_now"]]);
    await syncHere(driver);
    await waitFor(driver, "[data-archive-card]", { text: /Rita Soler/ });
    assert.equal(await valueOf(driver, 'input[name="archive-search"]'), "Rita");
    await shot(driver, "home-merged");
  });

  it("the template editor keeps the typed name and the laptop's description, and saves a template deleted there as new", async (t) => {
    if (skip) return t.skip(skip);
    await ready();
    await clickLabelled(driver, "Settings", "header");
    const editor = '[data-view="template-editor"]';
    const body = JSON.stringify({ type: "doc", content: [{ type: "paragraph" }] });
    const made = { id: null, name: "Carta de cobro", category: "other", locale: "es", description: "", based_on: null, body_json: body };
    otherComputer(laptop, fake, [["save_template", { input: made }], ["cloud_sync_now"]]);
    await syncHere(driver);
    const [templates] = otherComputer(laptop, fake, [["list_templates"]]);
    const template = templates.find((one) => one.name === "Carta de cobro");
    const edit = `[data-own-template="${template.id}"] [data-action="edit-template"]`;
    await click(driver, edit);
    await typeInto(driver, `${editor} input[name="template-name"]`, "Carta de cobro 2026");
    const description = "Para clientes que deben más de dos meses";
    otherComputer(laptop, fake, [["save_template", { input: inputOf(template, templateKeys, { description }) }], ["cloud_sync_now"]]);
    await syncHere(driver);
    await waitValue(driver, `${editor} input[name="template-description"]`, description);
    assert.equal(await valueOf(driver, `${editor} input[name="template-name"]`), "Carta de cobro 2026");
    await click(driver, '[data-action="template-save"]');
    await waitGone(driver, editor);
    const saved = (await call(driver, "list_templates")).body.find((one) => one.id === template.id);
    assert.deepEqual([saved.name, saved.description], ["Carta de cobro 2026", description]);

    // Deleted on the laptop while its editor is open here: the editor says so and saves it anew.
    await click(driver, edit);
    await waitValue(driver, `${editor} input[name="template-name"]`, "Carta de cobro 2026");
    otherComputer(laptop, fake, [["delete_template", { id: template.id }], ["cloud_sync_now"]]);
    await syncHere(driver);
    await waitFor(driver, `${editor} [data-template-gone]`, { text: /^This template was deleted on Laptop\./ });
    await shot(driver, "template-gone");
    await click(driver, '[data-action="template-save-new"]');
    await waitGone(driver, editor);
    await waitFor(driver, `[data-own-template]:not([data-own-template="${template.id}"]) [data-template-name]`, { text: /^Carta de cobro 2026$/ });
    const stored = (await call(driver, "list_templates")).body;
    assert.deepEqual(
      stored.filter((one) => one.name === "Carta de cobro 2026").map((one) => [one.id === template.id, one.description]),
      [[false, description]],
    );
  });

  it("the template editor's note of the laptop's text stays in view while the text is written further down", async (t) => {
    if (skip) return t.skip(skip);
    await ready();
    await clickLabelled(driver, "Settings", "header");
    const editor = '[data-view="template-editor"]';
    const paragraphs = (words) =>
      JSON.stringify({ type: "doc", content: Array.from({ length: 60 }, (_, i) => ({ type: "paragraph", content: [{ type: "text", text: `${words} ${i + 1}.` }] })) });
    const template = { id: null, name: "Contrato largo", category: "other", locale: "es", description: "", based_on: null, body_json: paragraphs("Cláusula") };
    otherComputer(laptop, fake, [["save_template", { input: template }], ["cloud_sync_now"]]);
    await syncHere(driver);
    const [templates] = otherComputer(laptop, fake, [["list_templates"]]);
    const stored = templates.find((one) => one.name === "Contrato largo");
    await click(driver, `[data-own-template="${stored.id}"] [data-action="edit-template"]`);
    // Typed at the end of the text, far below the dialog's top.
    const paper = await waitFor(driver, `${editor} .ProseMirror`, { text: /Cláusula 60\.$/ });
    await paper.click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
    await driver.actions().sendKeys(" Firmado en la oficina.").perform();
    await waitFor(driver, `${editor} .ProseMirror`, { text: /Firmado en la oficina\.$/ });
    otherComputer(laptop, fake, [["save_template", { input: inputOf(stored, templateKeys, { body_json: paragraphs("Artículo") }) }], ["cloud_sync_now"]]);
    await syncHere(driver);
    const note = await waitFor(driver, `${editor} [data-body-merged-note="shown"]`, {
      text: /^The text was also changed on Laptop\. Saving keeps the text shown here\.$/,
    });
    const seen = await driver.executeScript(
      `const dialog = document.querySelector('[role="dialog"]');
       const box = dialog.getBoundingClientRect();
       const rect = arguments[0].getBoundingClientRect();
       return { scrolled: dialog.scrollTop, inside: rect.height > 0 && rect.top >= box.top && rect.bottom <= box.bottom };`,
      note,
    );
    assert.ok(seen.scrolled > 200, `the dialog is scrolled down to the text's end (${seen.scrolled} px)`);
    assert.ok(seen.inside, "the note is within the dialog's view");
    assert.equal(await note.getAttribute("role"), "status");
    await shot(driver, "template-body-note");
    await click(driver, '[data-action="template-save"]');
    await waitGone(driver, editor);
    const saved = (await call(driver, "list_templates")).body.find((one) => one.id === stored.id);
    assert.match(saved.body_json, /Firmado en la oficina/);
    assert.doesNotMatch(saved.body_json, /Artículo/);
  });

  it("the research token form shows the token the laptop saved, checked, and keeps a token typed here", async (t) => {
    if (skip) return t.skip(skip);
    await ready();
    await clickLabelled(driver, "Settings", "header");
    const form = '[data-settings-section="research"] [data-token-form]';
    const field = `${form} input[name="research-token"]`;
    const label = `${form} label > span`;
    await research.say({ token: "tok1111" });
    await typeInto(driver, field, "tok1111");
    await click(driver, `${form} [data-action="save-token"]`);
    await waitFor(driver, `${form} [data-token-status="success"]`);
    await waitFor(driver, label, { text: /^Token saved \(…1111\)/ });
    await typeInto(driver, field, "typed9999");

    // The laptop's token replaces this one; the service knows only the laptop's from now on.
    await research.say({ token: "tok3333" });
    otherComputer(laptop, fake, [["save_research_token", { token: "tok3333" }], ["cloud_sync_now"]]);
    await syncHere(driver);
    await waitFor(driver, label, { text: /^Token saved \(…3333\); paste a new one to change it$/ });
    assert.equal(await valueOf(driver, field), "typed9999");
    // The meter asks the service with the new token, which it accepts.
    await waitFor(driver, `${form} [data-usage-meter]`);
    assert.equal(await driver.executeScript("return document.querySelector(arguments[0]) === null", `${form} [data-token-refused]`), true);
    await shot(driver, "token-merged");
    await typeInto(driver, field, "");
  });

  it("the research case picker outside a client shows the case the laptop added to the chosen client", async (t) => {
    if (skip) return t.skip(skip);
    await ready();
    await clickLabelled(driver, "Research", "header");
    await typeInto(driver, '[data-research-search] [data-field="query"]', "eviction");
    await click(driver, '[data-research-search] [data-action="search"]');
    await click(driver, "[data-opinion-hit]");
    await waitFor(driver, "[data-opinion-text]", { text: /\w/ });
    await click(driver, '[data-action="save-opinion"]');
    const picker = "[data-case-picker]";
    // A client of both computers: made on the laptop, combined here.
    const ines = clientOnLaptop(fake, "Inés Robles");
    await syncHere(driver);
    await typeInto(driver, `${picker} [role="combobox"]`, "Inés R");
    // Until the search for the typed text answers, the list shown is the one before it, and the
    // answer may move the option away between the driver finding it and pressing it.
    await waitFor(driver, `${picker} [role="listbox"][aria-busy="false"] [role="option"]`, { text: /Inés Robles/ });
    await click(driver, `${picker} [role="option"]`, { text: /Inés Robles/ });
    await waitFor(driver, `${picker} [data-pick-case="general"]`);

    const [opened, made] = otherComputer(laptop, fake, [
      ["open_archive", { id: ines }],
      ["create_case", { archiveId: ines, input: { title: "Herencia", status: "open" } }],
    ]);
    otherComputer(laptop, fake, [
      ["close_session", { sessionId: opened.session.id, lines: [{ revision_type_id: "consultation" }], summary: null, caseId: null }],
      ["cloud_sync_now"],
    ]);
    await syncHere(driver);
    await waitFor(driver, `${picker} [data-pick-case="${made.id}"]`, { text: /Herencia/ });
    await shot(driver, "case-picker-merged");
    await click(driver, `${picker} [data-pick-case="${made.id}"]`);
    await waitGone(driver, picker);
    await waitFor(driver, '[data-action="save-opinion"]', { text: /Saved/ });
  });

  it("closing the window with unsent changes shows the closing dialog and runs the final sync", async (t) => {
    if (skip) return t.skip(skip);
    await ready();
    await click(driver, "header > button");
    const spanish = await waitFor(driver, '[role="group"] button[aria-pressed]', { text: /^es$/i });
    await spanish.click();
    await waitFor(driver, '[data-action="new-archive"]', { text: /Nuevo/i });
    // Made without opening the archive: nothing sends it before the window closes.
    const made = await call(driver, "create_archive", { input: { kind: "person", display_name: "Tomás Vidal" } });
    assert.ok(made.ok, JSON.stringify(made.body));
    const sent = (await fake.control("counts")).changes;
    // The settings say so, the time written as the interface's tests see it under Node.js: with
    // plain spaces, whichever the web engine's ICU puts in "p. m.".
    await clickLabelled(driver, "Configuración", "header");
    const line = await waitFor(driver, "[data-cloud-panel] [data-sync-line]", {
      text: /^Sincronizada por última vez: \d{1,2} [a-z]+ \d{4}, \d{1,2}:\d{2} [ap]\. m\. Hay cambios en esta computadora que aún no se han enviado\.$/,
    });
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", line);
    await shot(driver, "unsent-es");
    // The service takes its time with the upload, so that the dialog is there to be seen.
    await fake.control("script", { method: "POST", path: "/v1/backups", delay_ms: 8000 });

    const [window] = findWindows();
    closeFromWindowManager(window);
    await waitFor(driver, '[data-sync-closing="waiting"] h2', { text: /^Enviando los cambios de esta computadora…$/, ms: 30000 });
    await shot(driver, "closing-es");
    await waitWindowGone(30000);
    assert.ok((await fake.control("counts")).changes > sent, "the final sync sent the new archive");

    const [pass, archives] = otherComputer(laptop, fake, [["cloud_sync_now"], ["list_archives"]]);
    assert.equal(pass.outcome, "done", JSON.stringify(pass));
    assert.match(archiveNames(archives), /Tomás Vidal/);
  });
});
