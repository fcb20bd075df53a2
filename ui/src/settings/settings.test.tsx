import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import type { AppStatus, LockPolicy, Profile } from "../api";
import { answer, calls, commandNames, fail, resetFakeBridge } from "../app/testing/fakeBridge";
import { lostBy, typedWork } from "../frame/closeRegistry";
import i18n from "../i18n";
import { ChangePasswordForm } from "./ChangePasswordForm";
import { lockOptionKey, lockOptionKeys, lockPolicyFromKey } from "./lockOptions";
import { LockPolicyForm } from "./LockPolicyForm";
import { ProfileForm } from "./ProfileForm";
import { SettingsScreen } from "./SettingsScreen";

const profile: Profile = {
  id: "p1", full_name: "Ana Pérez", email: "ana@bufete.pr", firm_name: "Bufete Pérez", bar_number: "123",
  created_at: "2026-01-05T10:00:00Z", updated_at: "2026-01-05T10:00:00Z",
};

function status(over: Partial<AppStatus> = {}): AppStatus {
  return {
    stage: "unlocked", locale: "es", app_version: "1.1.1", schema_version: 12, latest_schema_version: 12,
    data_dir: "/home/ana/.local/share/com.pendrel.desktop", lock: { mode: "always" }, ...over,
  };
}

beforeEach(() => resetFakeBridge());
afterEach(() => vi.restoreAllMocks());

const button = (name: string) => screen.getByRole("button", { name });
const field = (label: string) => screen.getByLabelText(new RegExp(`^${label}`));
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const errorUnder = (label: string) =>
  document.getElementById(field(label).getAttribute("aria-describedby") ?? "")?.textContent ?? null;

describe("profile form", () => {
  it("sends the texts as typed and hands the stored profile to the frame", async () => {
    const stored = { ...profile, firm_name: "Pérez & Asociados" };
    answer("update_profile", stored);
    const onSaved = vi.fn();
    render(<ProfileForm profile={profile} onSaved={onSaved} />);
    type("Nombre del bufete", " Pérez & Asociados ");
    fireEvent.click(button("Guardar"));
    expect(await screen.findByRole("status")).toHaveTextContent("Guardado");
    expect(calls[0].args).toEqual({
      profile: { full_name: "Ana Pérez", email: "ana@bufete.pr", firm_name: " Pérez & Asociados ", bar_number: "123" },
    });
    expect(onSaved).toHaveBeenCalledWith(stored);
    expect(field("Nombre del bufete")).toHaveValue(" Pérez & Asociados ");
    type("Nombre del bufete", "Otro");
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
  });

  it("invalid texts show their messages and call nothing", () => {
    render(<ProfileForm profile={profile} onSaved={vi.fn()} />);
    type("Nombre completo", "  ");
    type("Correo electrónico", "ana@bufete");
    fireEvent.click(button("Guardar"));
    expect(errorUnder("Nombre completo")).toBe("Este campo es obligatorio");
    expect(errorUnder("Correo electrónico")).toBe("Correo electrónico no válido");
    expect(calls).toEqual([]);
  });

  it("a failure shows the error text in the current language", async () => {
    await act(() => i18n.changeLanguage("en"));
    fail("update_profile", "locked");
    render(<ProfileForm profile={profile} onSaved={vi.fn()} />);
    fireEvent.click(button("Save"));
    expect(await screen.findByRole("alert")).toHaveTextContent("The session is locked.");
  });
});

describe("profile form in a window that can save no more", () => {
  it("gives the fields typed and not saved, by their labels, none while all are as stored", () => {
    render(<ProfileForm profile={profile} onSaved={vi.fn()} />);
    expect(typedWork()).toEqual([]);
    type("Nombre del bufete", " Ana Pérez Abogados ");
    type("Número de colegiación", "456");
    expect(typedWork()).toEqual([
      { place: { key: "takenFolder.profile" }, text: "Nombre del bufete:  Ana Pérez Abogados \nNúmero de colegiación: 456" },
    ]);
    type("Nombre del bufete", profile.firm_name);
    type("Número de colegiación", ` ${profile.bar_number}`);
    expect(typedWork()).toEqual([]);
  });
});

// The question on a way out and the list of a window that can save no more come from the same
// register: every section that makes a way out ask lists what was typed there (passwords and the
// token excepted: they stay off every screen), and nothing once it is put back.
describe("the settings screen in a window that can save no more", () => {
  const rate = { id: "t1", name_es: "Consulta", name_en: "Consultation", pricing: "hourly", rate_cents: 15000, sort_order: 1, active: true };
  const input = (css: string) => document.querySelector<HTMLInputElement>(css)!;
  const set = (css: string, value: string) => fireEvent.change(input(css), { target: { value } });
  const cases: [string, () => void, () => void, { key: string; values?: Record<string, string> } | null, string][] = [
    ["a type of work's name", () => set('[data-rate-row="t1"] [data-field="name_en"]', "Phone call"),
      () => set('[data-rate-row="t1"] [data-field="name_en"]', "Consultation"),
      { key: "takenFolder.rateEdit", values: { name: "Consulta" } },
      "Nombre (ES): Consulta\nNombre (EN): Phone call\nCobro: Por hora\nTarifa: 150.00"],
    ["a new type of work's names", () => {
      fireEvent.click(document.querySelector('[data-action="new-rate"]')!);
      set('[data-rate-row="new"] [data-field="name_es"]', "Vista");
      set('[data-rate-row="new"] [data-field="name_en"]', "Hearing");
    }, () => undefined,
      { key: "takenFolder.rateNew" }, "Nombre (ES): Vista\nNombre (EN): Hearing\nCobro: Por hora\nTarifa: 0.00"],
    ["a field's default", () => set('[data-default-row="custom.city"] input', "Ponce"),
      () => set('[data-default-row="custom.city"] input', ""),
      { key: "takenFolder.fieldDefault", values: { label: "Ciudad" } }, "Ponce"],
    ["another lock policy", () => fireEvent.click(document.querySelector('[data-lock-option="never"]')!),
      () => fireEvent.click(document.querySelector('[data-lock-option="always"]')!),
      { key: "takenFolder.lockPolicy" }, "Nunca (sin contraseña)"],
    ["a password", () => type("Contraseña actual", "secreta"), () => type("Contraseña actual", ""), null, ""],
  ];
  it.each(cases)("lists %s, as the way out asks", async (_what, enter, undo, place, text) => {
    answer("list_revision_types", [rate]);
    answer("get_billing_settings", { currency: "USD", increment_minutes: 6 });
    answer("list_field_defaults", []);
    answer("app_status", status());
    render(<SettingsScreen status={status()} profile={profile} onProfileSaved={vi.fn()} onRestored={vi.fn()} />);
    await act(async () => {});
    expect(lostBy("view")).toBeNull();
    enter();
    expect(lostBy("view")).not.toBeNull();
    expect(typedWork()).toEqual(place ? [{ place, text }] : []);
    // Put back, nothing is asked or listed (a new row, once begun, is there until it is saved).
    if (place?.key === "takenFolder.rateNew") return;
    undo();
    expect(lostBy("view")).toBeNull();
    expect(typedWork()).toEqual([]);
  });
});

describe("kept messages and field errors", () => {
  it("a message kept on screen is shown anew in the language chosen afterwards", async () => {
    fail("change_password", "invalid_password");
    render(<ChangePasswordForm />);
    type("Contraseña actual", "old password");
    type("Nueva contraseña", "new password 1");
    type("Confirmar contraseña", "new password 1");
    fireEvent.click(button("Cambiar contraseña"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Contraseña incorrecta.");
    await act(() => i18n.changeLanguage("en"));
    expect(screen.getByRole("alert")).toHaveTextContent("Wrong password.");
    answer("change_password", null);
    fireEvent.click(button("Change password"));
    expect(await screen.findByRole("status")).toHaveTextContent("Password changed");
    await act(() => i18n.changeLanguage("es"));
    expect(screen.getByRole("status")).toHaveTextContent("Contraseña cambiada");
  });

  it("an error under a field goes as soon as that field changes, the others stay", () => {
    render(<ProfileForm profile={profile} onSaved={vi.fn()} />);
    type("Nombre completo", "  ");
    type("Correo electrónico", "ana@bufete");
    fireEvent.click(button("Guardar"));
    expect(errorUnder("Nombre completo")).toBe("Este campo es obligatorio");
    type("Nombre completo", "A");
    expect(errorUnder("Nombre completo")).toBeNull();
    expect(errorUnder("Correo electrónico")).toBe("Correo electrónico no válido");
  });
});

describe("change password form", () => {
  it("is disabled until the current password is typed", () => {
    render(<ChangePasswordForm />);
    expect(button("Cambiar contraseña")).toBeDisabled();
    type("Contraseña actual", "old password");
    expect(button("Cambiar contraseña")).toBeEnabled();
  });

  it("a nine-character new password shows the minimum and calls nothing", () => {
    render(<ChangePasswordForm />);
    type("Contraseña actual", "old password");
    type("Nueva contraseña", "123456789");
    type("Confirmar contraseña", "123456789");
    fireEvent.click(button("Cambiar contraseña"));
    expect(errorUnder("Nueva contraseña")).toBe("Mínimo 10 caracteres");
    expect(calls).toEqual([]);
  });

  it("a wrong current password keeps the fields; a success empties them", async () => {
    fail("change_password", "invalid_password");
    render(<ChangePasswordForm />);
    type("Contraseña actual", "old password");
    type("Nueva contraseña", "new password 1");
    type("Confirmar contraseña", "new password 1");
    fireEvent.click(button("Cambiar contraseña"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Contraseña incorrecta.");
    expect(field("Nueva contraseña")).toHaveValue("new password 1");
    expect(calls[0]).toEqual({ command: "change_password", args: { current: "old password", newPassword: "new password 1" } });

    answer("change_password", null);
    fireEvent.click(button("Cambiar contraseña"));
    expect(await screen.findByRole("status")).toHaveTextContent("Contraseña cambiada");
    for (const label of ["Contraseña actual", "Nueva contraseña", "Confirmar contraseña"]) {
      expect(field(label)).toHaveValue("");
    }
  });
});

describe("lock policy", () => {
  it.each<[LockPolicy, string]>([
    [{ mode: "always" }, "always"],
    [{ mode: "after", minutes: 15 }, "after-15"],
    [{ mode: "never" }, "never"],
  ])("%j is the option %s and back", (policy, key) => {
    expect(lockOptionKey(policy)).toBe(key);
    expect(lockPolicyFromKey(key)).toEqual(policy);
  });

  const optionTexts = () =>
    lockOptionKeys.map((key) => document.querySelector(`[data-lock-option="${key}"]`)?.closest("label")?.textContent);
  const choose = (key: string) => fireEvent.click(document.querySelector(`[data-lock-option="${key}"]`)!);
  const current = () =>
    [...document.querySelectorAll<HTMLInputElement>("[data-lock-option]")].find((input) =>
      input.closest("label")?.textContent?.includes("(actual)"),
    )?.value;

  it("labels the six options in order and marks the stored one, as the status reads it now", async () => {
    answer("app_status", status({ lock: { mode: "after", minutes: 60 } }));
    render(<LockPolicyForm initial={{ mode: "always" }} />);
    expect(current()).toBe("always");
    await act(async () => {});
    expect(current()).toBe("after-60");
    expect(document.querySelector<HTMLInputElement>('[data-lock-option="after-60"]')).toBeChecked();
    expect(optionTexts()).toEqual([
      "Siempre al abrir Pendrel",
      "Si estuvo cerrado más de 5 minutos",
      "Si estuvo cerrado más de 15 minutos",
      "Si estuvo cerrado más de 1 hora(actual)",
      "Si estuvo cerrado más de 8 horas",
      "Nunca (sin contraseña)",
    ]);
  });

  it("a failing status read keeps the initial policy", async () => {
    fail("app_status", "database");
    render(<LockPolicyForm initial={{ mode: "after", minutes: 480 }} />);
    await act(async () => {});
    expect(current()).toBe("after-480");
  });

  it("choosing never warns before anything is saved; choosing the stored option hides the password", async () => {
    answer("app_status", status());
    render(<LockPolicyForm initial={{ mode: "always" }} />);
    await act(async () => {});
    expect(screen.queryByLabelText("Confirme con su contraseña")).not.toBeInTheDocument();
    choose("never");
    expect(screen.getByRole("status")).toHaveTextContent("Pendrel abrirá sin contraseña en esta computadora.");
    expect(button("Guardar")).toBeDisabled();
    choose("always");
    expect(screen.queryByLabelText("Confirme con su contraseña")).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Guardar" })).not.toBeInTheDocument();
  });

  it("saves the chosen option with the password and marks it as stored", async () => {
    answer("app_status", status());
    answer("set_lock_policy", { mode: "after", minutes: 15 });
    render(<LockPolicyForm initial={{ mode: "always" }} />);
    await act(async () => {});
    choose("after-15");
    type("Confirme con su contraseña", "my password 1");
    fireEvent.click(button("Guardar"));
    expect(await screen.findByText("Guardado")).toBeInTheDocument();
    expect(calls.at(-1)).toEqual({
      command: "set_lock_policy",
      args: { policy: { mode: "after", minutes: 15 }, password: "my password 1" },
    });
    expect(current()).toBe("after-15");
    expect(screen.queryByLabelText("Confirme con su contraseña")).not.toBeInTheDocument();
  });

  it("a wrong password keeps the stored option and the selection, and the password typed", async () => {
    answer("app_status", status());
    fail("set_lock_policy", "invalid_password");
    render(<LockPolicyForm initial={{ mode: "always" }} />);
    await act(async () => {});
    choose("after-5");
    type("Confirme con su contraseña", "wrong one");
    fireEvent.click(button("Guardar"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Contraseña incorrecta.");
    expect(current()).toBe("always");
    expect(document.querySelector<HTMLInputElement>('[data-lock-option="after-5"]')).toBeChecked();
    expect(field("Confirme con su contraseña")).toHaveValue("wrong one");
  });

  it("reads in English with the singular and plural forms", async () => {
    await act(() => i18n.changeLanguage("en"));
    answer("app_status", status());
    render(<LockPolicyForm initial={{ mode: "always" }} />);
    await act(async () => {});
    expect(optionTexts()).toEqual([
      "Every time Pendrel opens(current)",
      "If it was closed for more than 5 minutes",
      "If it was closed for more than 15 minutes",
      "If it was closed for more than 1 hour",
      "If it was closed for more than 8 hours",
      "Never (no password)",
    ]);
  });
});

describe("settings screen", () => {
  it.each([
    [11, "Esquema de datos v11"],
    [null, "Esquema de datos v12"],
  ])("the about section shows schema %s as its text", async (schema, text) => {
    answer("app_status", status());
    answer("list_revision_types", []);
    answer("get_billing_settings", { currency: "USD", increment_minutes: 6 });
    render(
      <SettingsScreen
        status={status({ schema_version: schema, latest_schema_version: 12, app_version: "1.1.1" })}
        profile={profile}
        onProfileSaved={vi.fn()}
        onRestored={vi.fn()}
      />,
    );
    await act(async () => {});
    const about = document.querySelector('[data-settings-section="about"]') as HTMLElement;
    expect(within(about).getByText(text)).toBeInTheDocument();
    expect(within(about).getByText("Versión 1.1.1")).toBeInTheDocument();
    expect(about).toHaveTextContent("Carpeta de datos: /home/ana/.local/share/com.pendrel.desktop");
    // the rates, defaults and templates sections read their lists, the research section the
    // token's hint; the about section asks for nothing more (the backup section's cloud part
    // reads the cloud status and list on its own)
    expect(commandNames().filter((name) => !name.startsWith("cloud_")).sort()).toEqual([
      "app_status",
      "get_billing_settings",
      "list_field_defaults",
      "list_revision_types",
      "list_templates",
      "research_settings",
    ]);
  });

  it("offers a link to each section, and a link or a jump takes focus to that section's heading", async () => {
    answer("app_status", status());
    answer("list_revision_types", []);
    answer("get_billing_settings", { currency: "USD", increment_minutes: 6 });
    const shown = (jump: { section: string } | null) => (
      <SettingsScreen status={status()} profile={profile} onProfileSaved={vi.fn()} onRestored={vi.fn()} jump={jump} />
    );
    const { rerender } = render(shown(null));
    await act(async () => {});
    const nav = screen.getByRole("navigation", { name: "Secciones de la configuración" });
    const links = within(nav).getAllByRole("button");
    expect(links.map((link) => link.getAttribute("data-section-link"))).toEqual(
      [...document.querySelectorAll("[data-settings-section]")].map((section) => section.getAttribute("data-settings-section")),
    );
    const heading = (id: string) => within(document.querySelector(`[data-settings-section="${id}"]`) as HTMLElement).getAllByRole("heading")[0];
    fireEvent.click(nav.querySelector('[data-section-link="security"]')!);
    expect(heading("security")).toHaveFocus();
    await act(async () => rerender(shown({ section: "backup" })));
    expect(heading("backup")).toHaveFocus();
  });

  it("keeps a section it jumped to in view while the sections above load, until the person takes over", async () => {
    answer("app_status", status());
    answer("list_revision_types", []);
    answer("get_billing_settings", { currency: "USD", increment_minutes: 6 });
    // The page's changes of size, on demand (the test's page has no layout of its own).
    const resized: (() => void)[] = [];
    vi.stubGlobal("ResizeObserver", class {
      private alive = true;
      constructor(private readonly callback: () => void) {}
      observe() {
        resized.push(() => this.alive && this.callback());
      }
      unobserve() {}
      disconnect() {
        this.alive = false;
      }
    });
    const scrolled: string[] = [];
    HTMLElement.prototype.scrollIntoView = function (this: HTMLElement) {
      scrolled.push(this.dataset.settingsSection ?? "");
    };
    try {
      const shown = (jump: { section: string } | null) => (
        <SettingsScreen status={status()} profile={profile} onProfileSaved={vi.fn()} onRestored={vi.fn()} jump={jump} />
      );
      const { rerender } = render(shown(null));
      await act(async () => {});
      const grow = () => act(() => resized.forEach((fire) => fire()));
      const backupHeading = () => document.querySelector<HTMLElement>('[data-settings-section="backup"] h2')!;

      for (const takeOver of [
        () => fireEvent.keyDown(backupHeading(), { key: "ArrowDown" }),
        () => fireEvent.wheel(window),
        () => backupHeading().blur(),
      ]) {
        scrolled.length = 0;
        await act(async () => rerender(shown({ section: "backup" })));
        expect(backupHeading()).toHaveFocus();
        grow();
        grow();
        expect(scrolled.filter((id) => id === "backup").length).toBeGreaterThanOrEqual(3);
        takeOver();
        scrolled.length = 0;
        grow();
        expect(scrolled).toEqual([]);
      }
    } finally {
      delete (HTMLElement.prototype as Partial<HTMLElement>).scrollIntoView;
      vi.unstubAllGlobals();
    }
  });
});
