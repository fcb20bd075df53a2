import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { answer, calls, commandNames, fail, resetFakeBridge } from "../app/testing/fakeBridge";
import i18n from "../i18n";
import { RecoveryScreen } from "./RecoveryScreen";
import { SetupWizard } from "./SetupWizard";
import { UnlockScreen } from "./UnlockScreen";

const KEY = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567";
const DATA_DIR = "/home/ana/.local/share/com.pendrel.desktop";

beforeEach(() => {
  resetFakeBridge();
  answer("set_locale", null);
});
afterEach(() => vi.restoreAllMocks());

const button = (name: string) => screen.getByRole("button", { name });
// Fields found by how their label begins; a message is found through the field it describes.
const field = (label: string) => screen.getByLabelText(new RegExp(`^${label}`));
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const errorUnder = (label: string) =>
  document.getElementById(field(label).getAttribute("aria-describedby") ?? "")?.textContent ?? null;

async function toProfileStep(language: "Español" | "English" = "Español") {
  fireEvent.click(button(language));
  await screen.findByRole("heading", { name: language === "English" ? "Your details" : "Sus datos" });
}

function fillProfile(values: Partial<Record<string, string>> = {}) {
  const v = { name: "  Ana Pérez ", email: "ana@bufete.pr", firm: "Bufete Pérez", bar: "12345", ...values };
  type("Nombre completo", v.name);
  type("Correo electrónico", v.email);
  type("Nombre del bufete", v.firm);
  type("Número de colegiación", v.bar);
}

async function toKeyStep(onDone = vi.fn()) {
  answer("setup", { recovery_key: KEY });
  render(<SetupWizard dataDir={DATA_DIR} onDone={onDone} onRestored={vi.fn()} />);
  await toProfileStep();
  fillProfile();
  fireEvent.click(button("Siguiente"));
  type("Contraseña", "a long password");
  type("Confirmar contraseña", "a long password");
  fireEvent.click(button("Siguiente"));
  await screen.findByRole("heading", { name: "Su clave de recuperación" });
  return onDone;
}

describe("setup wizard", () => {
  it("starts on step 1 of 4 and moves on once the chosen language is applied and stored", async () => {
    render(<SetupWizard dataDir={DATA_DIR} onDone={vi.fn()} onRestored={vi.fn()} />);
    expect(screen.getByText("Paso 1 de 4")).toBeInTheDocument();
    await toProfileStep("English");
    expect(screen.getByText("Step 2 of 4")).toBeInTheDocument();
    expect(calls).toEqual([{ command: "set_locale", args: { locale: "en" } }]);
    expect(document.documentElement.lang).toBe("en");
  });

  it("names on its first screen the folder it will make, in the language shown", async () => {
    render(<SetupWizard dataDir={DATA_DIR} onDone={vi.fn()} onRestored={vi.fn()} />);
    const folder = () => document.querySelector("[data-setup-folder]")?.textContent;
    expect(folder()).toBe(
      `Pendrel guardará sus datos en la carpeta «${DATA_DIR}», que crea al terminar estos pasos. Si ya usa Pendrel y ` +
        "movió su carpeta de datos o le cambió el nombre, cierre Pendrel, devuelva la carpeta a ese lugar y vuelva a iniciar Pendrel.",
    );
    await toProfileStep("English");
    fireEvent.click(button("Back"));
    expect(folder()).toBe(
      `Pendrel will keep your data in the folder “${DATA_DIR}”, which it makes when you finish these steps. If you already ` +
        "use Pendrel and moved or renamed its data folder, close Pendrel, move the folder back there, then start Pendrel again.",
    );
  });

  it("a failed language store still switches and moves on", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    fail("set_locale", "io");
    render(<SetupWizard dataDir={DATA_DIR} onDone={vi.fn()} onRestored={vi.fn()} />);
    await toProfileStep("English");
  });

  it.each([
    ["spaces only", { name: "   ", email: " ", firm: "\t", bar: "  " }, {
      "Nombre completo": "Este campo es obligatorio", "Correo electrónico": "Este campo es obligatorio",
      "Nombre del bufete": "Este campo es obligatorio", "Número de colegiación": "Este campo es obligatorio",
    }],
    ["201 characters outside the basic plane", { name: "𝒜".repeat(201) }, { "Nombre completo": "Demasiado largo" }],
    ["an email without a dot after the at sign", { email: "ana@bufete" }, { "Correo electrónico": "Correo electrónico no válido" }],
    ["an email whose last part is one letter", { email: "ana@bufete.p" }, { "Correo electrónico": "Correo electrónico no válido" }],
  ])("the profile step refuses %s", async (_name, values, messages) => {
    render(<SetupWizard dataDir={DATA_DIR} onDone={vi.fn()} onRestored={vi.fn()} />);
    await toProfileStep();
    fillProfile(values);
    fireEvent.click(button("Siguiente"));
    for (const [label, text] of Object.entries(messages)) expect(errorUnder(label)).toBe(text);
    expect(screen.getByText("Paso 2 de 4")).toBeInTheDocument();
  });

  it("accepts 200 characters outside the basic plane, and going back keeps the texts as typed", async () => {
    render(<SetupWizard dataDir={DATA_DIR} onDone={vi.fn()} onRestored={vi.fn()} />);
    await toProfileStep();
    fillProfile({ name: "𝒜".repeat(200) });
    fireEvent.click(button("Siguiente"));
    expect(screen.getByRole("heading", { name: "Proteja sus datos" })).toBeInTheDocument();
    fireEvent.click(button("Atrás"));
    expect(screen.getByLabelText("Nombre completo")).toHaveValue("𝒜".repeat(200));
    expect(screen.getByLabelText("Número de colegiación")).toHaveValue("12345");
  });

  it.each([
    ["es", "Contraseña", "Siguiente", "Escriba una contraseña de al menos 10 caracteres"],
    ["en", "Password", "Next", "Type a password of at least 10 characters"],
  ])("in %s an empty password says what is missing", async (lang, label, next, missing) => {
    render(<SetupWizard dataDir={DATA_DIR} onDone={vi.fn()} onRestored={vi.fn()} />);
    await toProfileStep();
    fillProfile();
    fireEvent.click(button("Siguiente"));
    await act(() => i18n.changeLanguage(lang));
    fireEvent.click(button(next));
    expect(errorUnder(label)).toBe(missing);
    expect(screen.getByLabelText(label)).toHaveFocus();
    expect(commandNames()).not.toContain("setup");
  });

  it("a short, unmatched password shows both messages and calls nothing", async () => {
    render(<SetupWizard dataDir={DATA_DIR} onDone={vi.fn()} onRestored={vi.fn()} />);
    await toProfileStep();
    fillProfile();
    fireEvent.click(button("Siguiente"));
    type("Contraseña", "123456789");
    type("Confirmar contraseña", "12345678");
    fireEvent.click(button("Siguiente"));
    expect(errorUnder("Contraseña")).toBe("Mínimo 10 caracteres");
    expect(errorUnder("Confirmar contraseña")).toBe("Las contraseñas no coinciden");
    expect(commandNames()).not.toContain("setup");
  });

  it("a failed setup stays on the password step with everything typed", async () => {
    fail("setup", "already_set_up");
    render(<SetupWizard dataDir={DATA_DIR} onDone={vi.fn()} onRestored={vi.fn()} />);
    await toProfileStep();
    fillProfile();
    fireEvent.click(button("Siguiente"));
    type("Contraseña", "a long password");
    type("Confirmar contraseña", "a long password");
    fireEvent.click(button("Siguiente"));
    expect(await screen.findByRole("alert")).toHaveTextContent("La aplicación ya está configurada.");
    expect(screen.getByLabelText("Contraseña")).toHaveValue("a long password");
    expect(button("Siguiente")).toBeEnabled();
  });

  it("while setup runs the submit is unavailable but keeps focus, Back is disabled, and the submit reads as encrypting", async () => {
    answer("setup", () => new Promise(() => {}));
    render(<SetupWizard dataDir={DATA_DIR} onDone={vi.fn()} onRestored={vi.fn()} />);
    await toProfileStep();
    fillProfile();
    fireEvent.click(button("Siguiente"));
    type("Contraseña", "a long password");
    type("Confirmar contraseña", "a long password");
    fireEvent.click(button("Siguiente"));
    const submit = await screen.findByRole("button", { name: "Cifrando su base de datos…" });
    expect(submit).toHaveAttribute("aria-disabled", "true");
    expect(submit).toBeEnabled();
    fireEvent.click(submit);
    expect(calls.filter((call) => call.command === "setup")).toHaveLength(1);
    expect(button("Atrás")).toBeDisabled();
  });

  it("sends the profile and password as typed with the current language", async () => {
    await toKeyStep();
    const setup = calls.find((call) => call.command === "setup");
    expect(setup?.args).toEqual({
      profile: { full_name: "  Ana Pérez ", email: "ana@bufete.pr", firm_name: "Bufete Pérez", bar_number: "12345" },
      password: "a long password",
      locale: "es",
    });
  });

  it("shows the recovery key once, with its caption, in the print area", async () => {
    await toKeyStep();
    expect(screen.getByText("Paso 4 de 4")).toBeInTheDocument();
    const key = document.querySelector("[data-recovery-key]");
    expect(key).toHaveTextContent(KEY);
    const area = key?.closest(".print-area");
    expect(area).toHaveTextContent("Pendrel — Clave de recuperación · Ana Pérez");
    expect(screen.queryByRole("button", { name: "Atrás" })).not.toBeInTheDocument();
  });

  it("copies the key and says so; a refused clipboard leaves the label", async () => {
    const writeText = vi.fn().mockRejectedValueOnce(new Error("denied")).mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await toKeyStep();
    await act(async () => fireEvent.click(button("Copiar")));
    expect(button("Copiar")).toBeInTheDocument();
    await act(async () => fireEvent.click(button("Copiar")));
    expect(writeText).toHaveBeenLastCalledWith(KEY);
    expect(button("Copiada")).toBeInTheDocument();
  });

  it("prints on request", async () => {
    const print = vi.spyOn(window, "print").mockImplementation(() => {});
    await toKeyStep();
    fireEvent.click(button("Imprimir"));
    expect(print).toHaveBeenCalledTimes(1);
  });

  it("finishes only once the key is confirmed saved", async () => {
    const onDone = await toKeyStep();
    expect(button("Comenzar a usar Pendrel")).toBeDisabled();
    fireEvent.click(screen.getByLabelText("He guardado mi clave de recuperación"));
    fireEvent.click(button("Comenzar a usar Pendrel"));
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(document.querySelector("[data-recovery-key]")?.textContent ?? "").not.toContain(KEY);
  });
});

describe("unlock screen", () => {
  it("cannot submit an empty password", () => {
    render(<UnlockScreen onUnlocked={vi.fn()} onRestored={vi.fn()} onForgot={vi.fn()} />);
    expect(button("Abrir")).toBeDisabled();
  });

  it.each([
    ["es", "invalid_password", "Contraseña incorrecta.", "Abrir"],
    ["en", "invalid_password", "Wrong password.", "Open"],
    ["en", "database_newer_than_app", "Your data was created by a newer version of Pendrel. Update the application to open it.", "Open"],
    ["es", "migration_failed", "No se pudieron actualizar sus datos.", "Abrir"],
  ])("in %s a failed unlock (%s) shows its text and empties the field", async (lang, code, text, submit) => {
    await act(() => i18n.changeLanguage(lang));
    fail("unlock", code);
    const onUnlocked = vi.fn();
    render(<UnlockScreen onUnlocked={onUnlocked} onRestored={vi.fn()} onForgot={vi.fn()} />);
    const field = screen.getByLabelText(lang === "en" ? "Password" : "Contraseña");
    fireEvent.change(field, { target: { value: "whatever it is" } });
    fireEvent.click(button(submit));
    expect(await screen.findByRole("alert")).toHaveTextContent(text);
    expect(field).toHaveValue("");
    expect(onUnlocked).not.toHaveBeenCalled();
  });

  it("hands the answer to the frame and reads as opening while it waits", async () => {
    let finish!: (value: unknown) => void;
    answer("unlock", () => new Promise((resolve) => (finish = resolve)));
    const onUnlocked = vi.fn();
    render(<UnlockScreen onUnlocked={onUnlocked} onRestored={vi.fn()} onForgot={vi.fn()} />);
    type("Contraseña", "a long password");
    fireEvent.click(button("Abrir"));
    const opening = await screen.findByRole("button", { name: "Abriendo…" });
    expect(opening).toHaveAttribute("aria-disabled", "true");
    fireEvent.click(opening);
    expect(calls.filter((call) => call.command === "unlock")).toHaveLength(1);
    const result = { migration: { from: 12, to: 12, backup: null } };
    await act(async () => finish(result));
    expect(onUnlocked).toHaveBeenCalledWith(result);
    expect(calls[0]).toEqual({ command: "unlock", args: { password: "a long password" } });
  });
});

describe("recovery screen", () => {
  it("an empty key and a bad password pair show their messages and call nothing", () => {
    render(<RecoveryScreen onRecovered={vi.fn()} onBack={vi.fn()} />);
    type("Clave de recuperación", "   ");
    type("Nueva contraseña", "short");
    type("Confirmar contraseña", "other");
    fireEvent.click(button("Recuperar acceso"));
    expect(errorUnder("Clave de recuperación")).toBe("Este campo es obligatorio");
    expect(errorUnder("Nueva contraseña")).toBe("Mínimo 10 caracteres");
    expect(errorUnder("Confirmar contraseña")).toBe("Las contraseñas no coinciden");
    expect(calls).toEqual([]);
  });

  it("sends the key as typed; a wrong key shows its text and keeps every field", async () => {
    fail("recover", "invalid_recovery_key");
    render(<RecoveryScreen onRecovered={vi.fn()} onBack={vi.fn()} />);
    type("Clave de recuperación", " abcdefghijklmnop ");
    type("Nueva contraseña", "a long password");
    type("Confirmar contraseña", "a long password");
    fireEvent.click(button("Recuperar acceso"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Clave de recuperación incorrecta.");
    expect(calls[0]).toEqual({
      command: "recover",
      args: { recoveryKey: " abcdefghijklmnop ", newPassword: "a long password" },
    });
    expect(screen.getByLabelText("Clave de recuperación")).toHaveValue(" abcdefghijklmnop ");
    expect(screen.getByLabelText("Nueva contraseña")).toHaveValue("a long password");
  });

  it("back returns to the unlock screen", () => {
    const onBack = vi.fn();
    render(<RecoveryScreen onRecovered={vi.fn()} onBack={onBack} />);
    fireEvent.click(button("Atrás"));
    expect(onBack).toHaveBeenCalledTimes(1);
  });
});
