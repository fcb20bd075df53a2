// A start while the data folder is away from its place (moved or renamed by the lawyer): the
// window shows the first run's setup, makes nothing at the folder's place while it does (not
// even when a language is chosen), and its first screen names, in either language, the folder
// that the setup would make there. Her folder moved back then opens as it was, with nothing
// of that start in its way. A folder of hers standing where Pendrel keeps its lock file is
// said in her words, with what to do, and "Try again" opens the data once it is moved away.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { closeWindow, openWindow, program } from "./helpers.mjs";
import { canPrepare, createClient, prepareDataFolder, unlockThroughScreen, waitFor } from "./archives-helpers.mjs";
import { clickButton } from "./first-run-helpers.mjs";

const dataDir = process.env.PENDREL_DATA_DIR;
const away = `${dataDir}-away`;
const there = (place) => {
  try {
    fs.lstatSync(place);
    return true;
  } catch {
    return false;
  }
};

/** What the first screen says of the folder, in `lang`. */
const folderWords = {
  es: `Pendrel guardará sus datos en la carpeta «${dataDir}», que crea al terminar estos pasos. Si ya usa Pendrel y ` +
    "movió su carpeta de datos o le cambió el nombre, cierre Pendrel, devuelva la carpeta a ese lugar y vuelva a iniciar Pendrel.",
  en: `Pendrel will keep your data in the folder “${dataDir}”, which it makes when you finish these steps. If you already ` +
    "use Pendrel and moved or renamed its data folder, close Pendrel, move the folder back there, then start Pendrel again.",
};
const languageButton = { es: "Español", en: "English" };
const backButton = { es: "Atrás", en: "Back" };

// The stand-in backend holds no data folder; asking it whether it is one would be a call that
// takes the folder.
const skip = (path.basename(program ?? "") === "pendrel-e2e-stub" && "needs the real backend") ||
  ((!dataDir || !canPrepare()) && "needs the run's data folder and pendrel-headless beside the program");

describe("a start while the data folder is away", { skip }, () => {
  let driver = null;
  after(async () => {
    await closeWindow(driver);
    // The run's data folder is put back for the files after this one, whatever happened here.
    if (there(away)) {
      fs.rmSync(dataDir, { recursive: true, force: true });
      fs.renameSync(away, dataDir);
    }
  });

  it("makes nothing at its place, names the folder the setup would make in both languages, and opens hers once back", async () => {
    prepareDataFolder([createClient("Elena Martín")]);
    fs.renameSync(dataDir, away);

    driver = await openWindow();
    const shown = async () => {
      const element = await waitFor(driver, '[data-setup-step="language"] [data-setup-folder]');
      return { lang: await driver.executeScript("return document.documentElement.lang"), text: await element.getText() };
    };
    const first = await shown();
    assert.equal(first.text, folderWords[first.lang]);
    assert.equal(there(dataDir), false, "nothing made at the folder's place");

    // The other language chosen, and back to the first screen: the folder named in it too.
    const other = first.lang === "es" ? "en" : "es";
    await clickButton(driver, languageButton[other]);
    await waitFor(driver, '[data-setup-step="profile"]');
    await clickButton(driver, backButton[other]);
    assert.deepEqual(await shown(), { lang: other, text: folderWords[other] });
    assert.equal(there(dataDir), false, "nothing made when the language is chosen");
    await closeWindow(driver);
    driver = null;
    assert.equal(there(dataDir), false, "nothing left at the folder's place");

    // Hers moved back: it opens, as it was.
    fs.renameSync(away, dataDir);
    driver = await openWindow();
    await unlockThroughScreen(driver);
    await waitFor(driver, "[data-archive-card]", { text: /Elena Martín/ });
  });

  it("says what is in the way where a folder stands at the lock file's name, and opens the data once it is moved", async () => {
    await closeWindow(driver);
    driver = null;
    prepareDataFolder([createClient("Elena Martín"), { cmd: "set_locale", args: { locale: "es" } }]);
    const inTheWay = path.join(dataDir, "pendrel.lock");
    fs.mkdirSync(inTheWay);
    fs.writeFileSync(path.join(inTheWay, "nota.txt"), "suya");
    driver = await openWindow();
    const alert = await waitFor(driver, '[data-stage="load-error"] [role="alert"]');
    assert.equal(await alert.getText(), `Pendrel no pudo iniciarse: su carpeta de datos «${dataDir}» contiene una carpeta ` +
      "llamada «pendrel.lock», que es el nombre de un archivo que Pendrel guarda allí. Saque esa carpeta de la carpeta de " +
      "datos (o elimínela, si no contiene nada suyo) y pulse «Reintentar».");
    assert.doesNotMatch(await driver.executeScript("return document.body.innerText"), /Is a directory|i\/o error/);
    fs.renameSync(inTheWay, `${dataDir}-lock-folder`);
    await clickButton(driver, "Reintentar");
    await unlockThroughScreen(driver);
    await waitFor(driver, "[data-archive-card]", { text: /Elena Martín/ });
    assert.equal(fs.readFileSync(path.join(`${dataDir}-lock-folder`, "nota.txt"), "utf8"), "suya");
    fs.rmSync(`${dataDir}-lock-folder`, { recursive: true });
  });
});
