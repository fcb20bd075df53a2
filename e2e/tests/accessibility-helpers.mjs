// Helpers of the accessibility tests: axe-core run inside the real window (violations of every
// impact collected per screen), the language switch, and a keyboard walk through a dialog.
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";

import { Key } from "selenium-webdriver";

import { waitFor, waitGone, waitScript } from "./archives-helpers.mjs";

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

/** The violations of any impact axe finds in the page as it is now, one line each. */
export async function violations(driver) {
  // Colours are judged as they end up: a button that just turned enabled fades its text in, and
  // a colour taken halfway through that fade fails the contrast rule.
  await waitScript(
    driver,
    "no colour change under way",
    "return typeof CSSTransition === 'undefined' || " +
      "document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running')",
  );
  // Injected as a script of its own: the page's policy would refuse to evaluate it from inside.
  if (!(await driver.executeScript("return !!window.axe"))) await driver.executeScript(`${axeSource}\nreturn true;`);
  const found = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.axe
       .run(document, { resultTypes: ["violations"], runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] } })
       .then((r) => done(r.violations
         .map((v) => v.id + " (" + v.impact + "): " + v.nodes.slice(0, 4).map((n) => n.target.join(" ")).join(" | "))),
         (e) => done(["axe failed: " + e]));`,
  );
  return found;
}

/** Runs axe and collects what it finds under `screen`'s name; `report` is checked at the end. */
export function auditor() {
  const report = new Map();
  const audit = async (driver, screen) => {
    const started = Date.now();
    const found = await violations(driver);
    report.set(screen, found);
    const took = `${Date.now() - started} ms`;
    console.log(`axe ${screen} (${took}): ${found.length === 0 ? "no violation" : "\n  " + found.join("\n  ")}`);
  };
  const check = () => {
    const failing = [...report].filter(([, found]) => found.length > 0);
    assert.deepEqual(
      failing.map(([screen, found]) => `${screen}: ${found.join("; ")}`),
      [],
      "accessibility violations",
    );
  };
  return { audit, check };
}

/**
 * The fields under `scope` (text fields, drop-down lists, text areas) that show no mark where
 * focus is, by name, and how many were tried. A field marks its focus by an outline or by a ring
 * (a shadow); a change of the border's colour alone is too faint to find. Boxes and round buttons
 * draw their own mark, once reached by the keyboard.
 */
export async function unmarkedFields(driver, scope) {
  return driver.executeScript(`
    const fields = [...document.querySelectorAll(arguments[0] + ' :is(input:not([type=checkbox], [type=radio]), select, textarea)')]
      .filter((field) => !field.disabled && field.type !== "hidden" && field.offsetParent !== null);
    const unmarked = [];
    const before = document.activeElement;
    for (const field of fields) {
      field.focus();
      const style = getComputedStyle(field);
      const outline = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0;
      if (!outline && style.boxShadow === "none") unmarked.push(field.name || field.dataset.field || field.getAttribute("aria-label") || field.type);
    }
    if (before instanceof HTMLElement && before !== document.body) before.focus();
    else document.activeElement.blur();
    return { count: fields.length, unmarked };`, scope);
}

/** Chooses the interface language with the language switch on the screen. */
export async function chooseLanguage(driver, lang) {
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
 * inside, Tab and Shift+Tab wrap at its ends and stay inside, the dialog is named, axe finds
 * nothing in it, and Escape closes it with focus back on the opener, or inside `back` (a CSS
 * selector) when the opener goes away with it.
 */
export async function walkDialog(driver, opener, dialog, audit, screen, { back = null } = {}) {
  await waitFor(driver, opener);
  // Found again inside the page: a handle taken a moment earlier can be of an element that a
  // re-render has just replaced.
  await driver.executeScript("const b = document.querySelector(arguments[0]); b.setAttribute('data-e2e-opener', ''); b.focus()", opener);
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
  // Tab and Shift+Tab wrap at the dialog's ends instead of leaving it.
  const ends = () =>
    driver.executeScript(`
      const dialogs = [...document.querySelectorAll('[role="dialog"]')];
      const stops = [...dialogs[dialogs.length - 1].querySelectorAll("button, input, select, textarea, a[href], [tabindex]")]
        .filter((e) => !e.disabled && e.tabIndex >= 0 && e.checkVisibility());
      return [stops[0], stops[stops.length - 1]];`);
  const [first, last] = await ends();
  await driver.executeScript("arguments[0].focus()", last);
  await driver.actions().sendKeys(Key.TAB).perform();
  assert.ok(await driver.executeScript("return document.activeElement === arguments[0]", first), `${screen}: Tab from the last control goes to the first`);
  await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
  assert.ok(await driver.executeScript("return document.activeElement === arguments[0]", last), `${screen}: Shift+Tab from the first goes to the last`);
  for (let i = 0; i < 3; i++) {
    await driver.actions().sendKeys(Key.TAB).perform();
    assert.equal(await focusPlace(driver), "dialog", `${screen}: Tab ${i + 1} stays in the dialog`);
  }
  await audit(driver, screen);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitGone(driver, dialog);
  if (back) {
    await waitScript(driver, `focus back inside ${back}`,
      "return !!document.querySelector(arguments[0])?.contains(document.activeElement)", [back]);
  } else {
    await waitScript(driver, "focus back on the opener", "return document.activeElement?.hasAttribute('data-e2e-opener')");
  }
  await driver.executeScript("document.querySelector('[data-e2e-opener]')?.removeAttribute('data-e2e-opener')");
}

/**
 * Opens the menu of the button matching `css` with Enter, as a keyboard user does. A menu closes
 * when anything behind it scrolls or the window's size changes, and focusing its button scrolls
 * the button into view; that scroll's event comes with a later frame, which on a loaded machine
 * can be after the Enter and close the menu just opened. So the Enter waits until nothing has
 * scrolled or changed size for ten frames.
 */
export async function openMenuOn(driver, css) {
  await waitFor(driver, css);
  await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     let still = 0;
     const moved = () => { still = 0; };
     window.addEventListener("scroll", moved, true);
     window.addEventListener("resize", moved);
     document.querySelector(arguments[0]).focus();
     const look = () => {
       if (++still < 10) return requestAnimationFrame(look);
       window.removeEventListener("scroll", moved, true);
       window.removeEventListener("resize", moved);
       done(true);
     };
     requestAnimationFrame(look);`,
    css,
  );
  await driver.actions().sendKeys(Key.ENTER).perform();
}

/** Focuses the element matching `css` as Tab would reach it, and presses Enter on it. */
export async function enterOn(driver, css) {
  await waitFor(driver, css);
  // Found again inside the page: a re-render may have replaced the element a handle would name.
  await driver.executeScript("document.querySelector(arguments[0]).focus()", css);
  await driver.actions().sendKeys(Key.ENTER).perform();
}

/**
 * From now on, notes in the page each time focus stays on the page itself (not a control, not a
 * heading) for a second or more, naming what had it last: a press that disabled its own button
 * for a long job, a view that replaced the focused control and gave focus nowhere. `focusIn`
 * fails on any such note taken since the step before, even when focus came back by the time
 * the step ended. (The moment between a view going and the next one taking focus, while it
 * loads, is not counted; `watchEveryFocusDrop` counts it for one step.)
 */
export async function watchFocusDrops(driver) {
  await driver.executeScript(`
    if (window.__focusDrops) return;
    window.__focusDrops = [];
    window.__focusDropsAtOnce = false;
    let last = "nothing";
    const name = (e) => e.tagName.toLowerCase() + (e.dataset.action ? "[" + e.dataset.action + "]" : "") +
      ' "' + (e.textContent ?? "").trim().slice(0, 40) + '"';
    const onPage = () => {
      const active = document.activeElement;
      return !active || active === document.body || active === document.documentElement;
    };
    document.addEventListener("focusin", (event) => { if (event.target instanceof HTMLElement) last = name(event.target); }, true);
    let since = null;
    let noted = false;
    const note = () => {
      noted = true;
      window.__focusDrops.push((window.__focusDropsAtOnce ? "at once " : "") + "after " + last);
    };
    const look = () => {
      if (onPage()) {
        since ??= performance.now();
        if (!noted && (window.__focusDropsAtOnce || performance.now() - since >= 1000)) note();
      } else {
        since = null;
        noted = false;
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
    // Counting every drop: one still there once the task that made it is over, drawn or not.
    document.addEventListener("focusout", () => setTimeout(() => {
      if (window.__focusDropsAtOnce && !noted && onPage()) note();
    }, 0), true);`);
}

/**
 * Until the next `focusIn`, any moment focus is on the page counts as a drop, however short
 * (a frame drawn with it there, or a task ending with it there): for a step whose next view
 * loads in between, where focus must still be held somewhere meaningful.
 */
export async function watchEveryFocusDrop(driver) {
  await driver.executeScript("window.__focusDropsAtOnce = true");
}

/**
 * Waits until focus rests on something inside `inside` (a CSS selector; any place but the page
 * itself when it is null), and answers what has it: after a step of a keyboard walk, focus on
 * the page would start the next Tab over from the window's top.
 */
export async function focusIn(driver, step, inside = null) {
  await waitScript(
    driver,
    `${step}: focus ${inside ? `inside ${inside}` : "on a control or a heading"}`,
    `const a = document.activeElement;
     return !!a && a !== document.body && a !== document.documentElement &&
       (arguments[0] === null || !!document.querySelector(arguments[0])?.contains(a));`,
    [inside],
    15000,
  );
  const where = await driver.executeScript(
    "const a = document.activeElement; return a.tagName.toLowerCase() + (a.dataset.action ? '[' + a.dataset.action + ']' : '');",
  );
  console.log(`# ${step}: ${where}`);
  assert.notEqual(where, "body", step);
  const drops = await driver.executeScript(
    "const d = window.__focusDrops ?? []; window.__focusDrops &&= []; window.__focusDropsAtOnce = false; return d;",
  );
  assert.deepEqual(drops, [], `${step}: focus fell to the page on the way`);
  return where;
}

export const topBarButton = (icon) => `header button:has(svg.lucide-${icon})`;
