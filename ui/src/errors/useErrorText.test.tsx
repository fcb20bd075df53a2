import { act, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createI18n } from "../i18n";
import { withAllTables } from "../i18n/tables";
import { codeText, makeErrorText, useErrorText } from "./useErrorText";

function err(code: unknown, rest: Record<string, unknown> = {}) {
  return { code, message: "backend words", detail: null, retry_after: null, values: null, ...rest };
}

function textIn(lang: string) {
  const i18n = withAllTables(createI18n());
  i18n.changeLanguage(lang);
  return makeErrorText(i18n.t, i18n);
}

afterEach(() => vi.restoreAllMocks());

describe("errorText", () => {
  it.each([
    ["es", err("not_found"), "No se encontró el elemento."],
    ["es", err("cloud_too_large", { values: { max_bytes: 5368709120 } }),
      "La copia es más grande de lo que se permite en la nube (5.00 GB)."],
    ["en", err("cloud_too_large", { values: { max_bytes: 5368709120 } }),
      "The backup is larger than the cloud allows (5.00 GB)."],
    ["en", err("cloud_quota", { values: { used_bytes: 1610612736, quota_bytes: 2147483648 } }),
      "Your cloud space is full (1.50 GB of 2.00 GB). Delete backups you no longer need."],
    ["es", err("rate_limited", { retry_after: 90 }),
      "CourtListener está limitando las consultas de su cuenta. Podrá consultar de nuevo en unos 2 min."],
    ["en", err("rate_limited", { retry_after: 3600 }),
      "CourtListener is limiting your account's requests. You can search again in about 1 h 00 min."],
    ["en", err("rate_limited", { retry_after: 30 }),
      "CourtListener is limiting your account's requests. You can search again in about 30 s."],
    ["en", err("rate_limited", { retry_after: 0 }),
      "CourtListener is limiting your account's requests. Wait a moment and try again."],
    ["en", err("rate_limited"),
      "CourtListener is limiting your account's requests. Wait a moment and try again."],
    ["en", err("rate_limited", { retry_after: 30, detail: "Slow down" }),
      "CourtListener is limiting your account's requests. You can search again in about 30 s. (CourtListener: “Slow down”)"],
    ["en", err("source_auth", { detail: "Invalid token." }),
      "CourtListener refused access. Check your token in Settings → Legal research. (CourtListener: “Invalid token.”)"],
    ["es", err("source_auth", { detail: "Invalid token." }),
      "CourtListener rechazó el acceso. Revise su token en Configuración → Investigación legal. (CourtListener: «Invalid token.»)"],
    ["en", err("source_auth", { detail: "" }),
      "CourtListener refused access. Check your token in Settings → Legal research."],
    ["es", err("server", { detail: "HTTP 502" }),
      "El servidor de Pendrel respondió con un error. Intente de nuevo más tarde. (HTTP 502)"],
    ["en", err("validation", { message: "invalid input: cannot save inside the data folder" }),
      "Nothing can be saved inside Pendrel's own data folder: it holds the program's own files. Choose another folder."],
    ["es", err("validation", { message: "invalid input: cannot save inside the data folder" }),
      "No se puede guardar nada dentro de la carpeta de datos de Pendrel: guarda los archivos propios del programa. Elija otra carpeta."],
    ["en", err("validation", { message: "invalid input: cannot tell that the place is outside the data folder: the system's process files (/proc) cannot be read" }),
      "Pendrel cannot check that this place is outside its own data folder, because this system does not let it read its process files (/proc). Nothing was saved."],
    ["es", err("validation", { message: "invalid input: cannot tell that the place is outside the data folder: the system's process files (/proc) cannot be read" }),
      "Pendrel no puede comprobar que este lugar está fuera de su propia carpeta de datos, porque este sistema no le deja leer sus archivos de procesos (/proc). No se ha guardado nada."],
    // The data folder moved or deleted while open: which it was, where it is now where known, and
    // that it is moved back with Pendrel kept open (what was typed saves then); a deleted one is
    // put back before a new start, what was typed being shown to be copied at the close.
    ["en", err("database", { message: "database error: step: the data folder was moved or renamed while it was open: nothing can be saved until it is back where it was opened" }),
      "Pendrel's data folder was moved or renamed while it was open, so nothing can be saved until it is back where it was. Keep Pendrel open and move the folder back there: what you typed stays on the screen, and you can save it once the folder is back."],
    ["es", err("database", { message: "database error: step: the data folder was moved or renamed while it was open: nothing can be saved until it is back where it was opened" }),
      "La carpeta de datos de Pendrel se movió o se le cambió el nombre mientras estaba abierta, así que no se puede guardar nada hasta que vuelva a donde estaba. Mantenga Pendrel abierto y devuelva la carpeta a ese lugar: lo que escribió sigue en la pantalla, y podrá guardarlo en cuanto la carpeta esté de vuelta."],
    ["en", err("database", { detail: "data_folder_moved", values: { folder: "/home/ana/data", now: "/home/ana/old-data" } }),
      "Pendrel's data folder was moved or renamed while it was open: it is now at “/home/ana/old-data”, so nothing can be saved until it is back at “/home/ana/data”. Keep Pendrel open and move the folder back there: what you typed stays on the screen, and you can save it once the folder is back."],
    ["es", err("database", { detail: "data_folder_moved", values: { folder: "/home/ana/data", now: "/home/ana/old-data" } }),
      "La carpeta de datos de Pendrel se movió o se le cambió el nombre mientras estaba abierta: ahora está en «/home/ana/old-data», así que no se puede guardar nada hasta que vuelva a «/home/ana/data». Mantenga Pendrel abierto y devuelva la carpeta a ese lugar: lo que escribió sigue en la pantalla, y podrá guardarlo en cuanto la carpeta esté de vuelta."],
    ["en", err("database", { detail: "data_folder_moved", values: { folder: "/home/ana/data", now: null } }),
      "Pendrel's data folder was moved or renamed while it was open, so nothing can be saved until it is back at “/home/ana/data”. Keep Pendrel open and move the folder back there: what you typed stays on the screen, and you can save it once the folder is back."],
    ["en", err("database", { detail: "data_folder_deleted", values: { folder: "/home/ana/data", now: null } }),
      "Pendrel's data folder “/home/ana/data” was deleted while it was open, so nothing more can be saved: when you close Pendrel, the window first shows what you typed and did not save, to be copied. Started without the folder, Pendrel would make a new, empty data folder there: put the folder back first (from a backup, say), then start Pendrel again."],
    ["es", err("database", { detail: "data_folder_deleted", values: { folder: "/home/ana/data", now: null } }),
      "La carpeta de datos de Pendrel «/home/ana/data» se eliminó mientras estaba abierta, así que no se puede guardar nada más: al cerrar Pendrel, la ventana muestra antes lo que escribió y no se guardó, para que lo copie. Si se inicia sin la carpeta, Pendrel crearía allí una carpeta de datos nueva y vacía: primero devuelva la carpeta a su lugar (desde una copia de seguridad, por ejemplo) y luego vuelva a iniciar Pendrel."],
    ["en", err("database", { detail: "data_folder_deleted" }),
      "Pendrel's data folder was deleted while it was open, so nothing more can be saved: when you close Pendrel, the window first shows what you typed and did not save, to be copied. Started without the folder, Pendrel would make a new, empty data folder: put the folder back first (from a backup, say), then start Pendrel again."],
    // Every refusal once the folder was opened elsewhere says by whom.
    ["en", "this data folder was opened on another computer: nothing more is saved here",
      "This data folder was opened on another computer, so nothing more is saved here."],
    ["es", "this data folder was opened on another computer: nothing more is saved here",
      "Esta carpeta de datos se abrió en otra computadora, así que aquí ya no se guarda nada más."],
    ["en", "this data folder was opened by another Pendrel on this computer: nothing more is saved here",
      "This data folder was opened by another Pendrel on this computer, so nothing more is saved here."],
    ["en", err("validation", { message: "invalid input: invalid token" }),
      "The token is not valid: it is made of letters and digits only (A-Z, 0-9), with no spaces or dashes, up to 200 characters. Copy it again from your research service account."],
    ["es", err("validation", { message: "invalid input: invalid token" }),
      "El token no es válido: se compone solo de letras y cifras (A-Z, 0-9), sin espacios ni guiones, hasta 200 caracteres. Cópielo de nuevo de su cuenta del servicio de investigación."],
    ["en", err("validation", { message: "invalid input: path is required" }), "Please check the information entered."],
    ["en", "Failed to setup app: this data folder is open in another Pendrel",
      "Pendrel is already open on this data folder in another window or session. Close it there, then open Pendrel again."],
    ["es", "Failed to setup app: this data folder is open in another Pendrel",
      "Pendrel ya está abierto con esta carpeta de datos en otra ventana o sesión. Ciérrelo allí y vuelva a abrir Pendrel."],
    ["en", "Failed to setup app: this data folder is open in another Pendrel, on old-laptop since 2023-11-14 22:13 UTC",
      "Pendrel is already open on this data folder in another window or session. Close it there, then open Pendrel again."],
    // A folder where the lock file goes, in the lawyer's words rather than the system's about a
    // file she never made.
    ["en", err("io", { detail: "lock_name_taken", values: { folder: "/home/ana/datos" } }),
      "Pendrel could not start: its data folder “/home/ana/datos” holds a folder named “pendrel.lock”, which is the name of a file Pendrel keeps there. Move that folder out of the data folder (or delete it, if it holds nothing of yours), then choose “Try again”."],
    ["es", err("io", { detail: "lock_name_taken", values: { folder: "/home/ana/datos" } }),
      "Pendrel no pudo iniciarse: su carpeta de datos «/home/ana/datos» contiene una carpeta llamada «pendrel.lock», que es el nombre de un archivo que Pendrel guarda allí. Saque esa carpeta de la carpeta de datos (o elimínela, si no contiene nada suyo) y pulse «Reintentar»."],
  ])("in %s, %j reads as the table's sentence", (lang, error, text) => {
    expect(textIn(lang)(error)).toBe(text);
  });

  // A full disk keeps the failure's code; its fixed detail picks the sentence that says what to
  // do, over a screen's own words for the code too. The detail means nothing to other codes.
  const diskFull = {
    en: "The disk is full, so this could not be saved. Free space on the disk that holds Pendrel's data folder (or, when saving a copy elsewhere, on the disk you chose): empty the trash, delete or move files you no longer need, then try again.",
    es: "El disco está lleno y no se pudo guardar. Libere espacio en el disco que guarda la carpeta de datos de Pendrel (o, si guardaba una copia en otro lugar, en el disco que eligió): vacíe la papelera, borre o mueva archivos que ya no necesite y vuelva a intentarlo.",
  };
  it.each([
    ["en", err("database", { detail: "disk_full" }), undefined, diskFull.en],
    ["es", err("database", { detail: "disk_full" }), undefined, diskFull.es],
    ["en", err("io", { detail: "disk_full" }), undefined, diskFull.en],
    ["es", err("io", { detail: "disk_full" }), { io: "errors.export" }, diskFull.es],
    ["en", err("database"), undefined, "Database error."],
    ["en", err("io", { detail: "other" }), undefined, "Disk read/write error. (other)"],
    ["en", err("server", { detail: "disk_full" }), undefined,
      "The Pendrel server answered with an error. Try again later. (disk_full)"],
  ])("in %s, %j (screen words %j) reads as %j", (lang, error, here, text) => {
    expect(textIn(lang)(error, here)).toBe(text);
  });

  it.each([
    ["a numeric code", err(404)],
    ["an object without code", { message: "x" }],
    ["the shell's plain-text refusal", "Command x not found"],
    ["another failed start", "Failed to setup app: no home folder"],
    ["an unknown code", err("not_a_code")],
    ["null", null],
  ])("%s shows the generic text and is logged", (_name, value) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(textIn("es")(value)).toBe("Ocurrió un error inesperado.");
    expect(textIn("en")(value)).toBe("An unexpected error occurred.");
    expect(log).toHaveBeenCalledWith(value);
  });

  it("never shows the backend's own message", () => {
    expect(textIn("en")(err("locked"))).not.toContain("backend words");
  });

  it("codeText reads a bare code without logging", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const i18n = withAllTables(createI18n());
    expect(codeText(i18n.t, i18n, "cloud_busy")).toBe("Ya hay una copia en la nube en curso. Espere a que termine.");
    expect(codeText(i18n.t, i18n, "nope")).toBe("Ocurrió un error inesperado.");
    expect(log).not.toHaveBeenCalled();
  });

  // A stored code comes without its numbers: they are filled from what the screen knows, and a
  // sentence that would lack one reads without them, never with a raw placeholder.
  it.each([
    ["en", "cloud_quota", { used_bytes: 1610612736, quota_bytes: 2147483648 },
      "Your cloud space is full (1.50 GB of 2.00 GB). Delete backups you no longer need."],
    ["en", "cloud_quota", undefined, "Your cloud space is full. Delete backups you no longer need."],
    ["es", "cloud_quota", { used_bytes: 1610612736 }, "Su espacio en la nube está lleno. Elimine copias que ya no necesite."],
    ["es", "cloud_too_large", { max_bytes: 5368709120 }, "La copia es más grande de lo que se permite en la nube (5.00 GB)."],
    ["en", "cloud_too_large", { used_bytes: 1, quota_bytes: 2, max_bytes: undefined }, "The backup is larger than the cloud allows."],
    ["en", "cloud_too_large", null, "The backup is larger than the cloud allows."],
    ["en", "cloud_busy", { used_bytes: 1 }, "A cloud backup is already in progress. Wait for it to finish."],
  ])("in %s, the stored code %s with %j reads %j", (lang, code, values, text) => {
    const i18n = withAllTables(createI18n());
    i18n.changeLanguage(lang);
    expect(codeText(i18n.t, i18n, code, values)).toBe(text);
    expect(codeText(i18n.t, i18n, code, values)).not.toMatch(/\{\{/);
  });

  // The stored detail of a failure the full disk caused says so, in either language; on another
  // code, or with another detail, the code reads as it is.
  it.each([
    ["en", "database", "disk_full", diskFull.en],
    ["es", "io", "disk_full", diskFull.es],
    ["en", "server", "disk_full", "The Pendrel server answered with an error. Try again later."],
    ["en", "database", null, "Database error."],
  ])("in %s, the stored code %s with the detail %s reads as such", (lang, code, detail, text) => {
    const i18n = withAllTables(createI18n());
    i18n.changeLanguage(lang);
    expect(codeText(i18n.t, i18n, code, undefined, detail)).toBe(text);
  });
});

describe("useErrorText", () => {
  it("follows a change of language between two failures", () => {
    const i18n = withAllTables(createI18n());
    function Probe({ error }: { error: unknown }) {
      return <p>{useErrorText()(error)}</p>;
    }
    const { rerender } = render(
      <I18nextProvider i18n={i18n}>
        <Probe error={err("invalid_password")} />
      </I18nextProvider>,
    );
    expect(screen.getByText("Contraseña incorrecta.")).toBeInTheDocument();
    act(() => {
      i18n.changeLanguage("en");
    });
    rerender(
      <I18nextProvider i18n={i18n}>
        <Probe error={err("invalid_recovery_key")} />
      </I18nextProvider>,
    );
    expect(screen.getByText("Wrong recovery key.")).toBeInTheDocument();
  });
});
