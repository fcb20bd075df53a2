import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("./testing/fakeBridge")).bridgeModule);

// The steps that join the frame later are driven by the test.
const later = vi.hoisted(() => ({
  gateOutcome: { outcome: "off" } as unknown,
  // What the backend's event says the gate's pass merged, sent before the pass answers.
  gateMerged: null as unknown,
  finalSync: false,
  // What the pass after a session's close answers; null: it never answers.
  backgroundOutcome: null as unknown,
  openSession: null as unknown,
  closed: [] as string[],
}));

vi.mock("./slots/sync", async () => {
  const { useEffect } = await import("react");
  const { emit } = await import("./testing/fakeBridge");
  return {
    SyncGate: ({ onDone }: { onDone: (outcome: unknown) => void }) => {
      useEffect(() => {
        if (later.gateMerged !== null) emit("sync-merged", later.gateMerged);
        onDone(later.gateOutcome);
      }, [onDone]);
      return <p>gate</p>;
    },
    SyncClosingDialog: () => <p>closing sync</p>,
    finalSyncBeforeClose: vi.fn(async () => later.finalSync),
    syncInBackground: vi.fn((onOutcome: (outcome: unknown) => void) => {
      if (later.backgroundOutcome !== null) onOutcome(later.backgroundOutcome);
    }),
  };
});

vi.mock("./slots/workSession", () => ({
  readOpenSession: vi.fn(async () => later.openSession),
  readBillingCurrency: vi.fn(async () => "USD"),
  openArchiveSession: vi.fn(async () => later.openSession),
  SessionControls: () => null,
  CloseSessionDialog: ({
    open,
    onClosed,
    onCancel,
    onCloseUnbilled,
  }: {
    open: { session: { id: string } };
    onClosed: (closed: unknown) => void;
    onCancel?: () => void;
    onCloseUnbilled?: () => void;
  }) => (
    <div role="dialog" data-session-id={open.session.id}>
      <button onClick={() => onClosed({ id: open.session.id })}>bill session</button>
      {/* the session turned out to be closed already */}
      <button onClick={() => onClosed(null)}>session gone</button>
      {onCancel ? <button onClick={onCancel}>keep working</button> : null}
      {/* offered by the real dialog once billing failed */}
      {onCloseUnbilled ? <button onClick={onCloseUnbilled}>close unbilled</button> : null}
    </div>
  ),
}));

import type { AppStatus, Profile } from "../api";
import i18n from "../i18n";
import { AppRoot } from "./AppRoot";
import { registerSaveBeforeClose, resetCloseRegistryForTests } from "../frame/closeRegistry";
import { discardPrompt } from "./testing/discard";
import { answer, calls, commandError, commandNames, emit, fail, resetFakeBridge, setInShell } from "./testing/fakeBridge";
import { openArchiveSession } from "./slots/workSession";
import { closeRequestedEvent, destroyWindowCommand } from "./windowShell";

const profile: Profile = {
  id: "p1", full_name: "Ana Pérez", email: "ana@bufete.pr", firm_name: "Bufete Pérez", bar_number: "123",
  created_at: "2026-01-05T10:00:00Z", updated_at: "2026-01-05T10:00:00Z",
};

function status(stage: AppStatus["stage"] | string, locale = "es"): AppStatus {
  return {
    stage: stage as AppStatus["stage"], locale, app_version: "1.1.1", schema_version: stage === "unlocked" ? 12 : null,
    latest_schema_version: 12, data_dir: "/home/ana/.local/share/com.pendrel.desktop", lock: { mode: "always" },
  };
}

const archive = {
  session: { id: "s1", archive_id: "a1", opened_at: "2026-01-05T10:00:00Z", last_heartbeat_at: "2026-01-05T10:00:00Z" },
  archive_name: "García Ortiz",
  orphaned: false,
};

function backendAt(stage: string, locale = "es") {
  answer("try_auto_unlock", false);
  answer("app_status", status(stage, locale));
  answer("get_profile", profile);
  // what the home screen and the open archive read
  answer("list_archives", []);
  answer("get_archive", (args: Record<string, unknown>) => ({
    archive: { id: args.id, kind: "person", display_name: "García Ortiz", reference: null, status: "active",
      created_at: "2026-01-05T10:00:00Z", updated_at: "2026-01-05T10:00:00Z" },
    person: null,
    entity: null,
  }));
  answer("archive_photo", null);
  answer("list_cases", []);
  answer("list_notes", []);
  // what the rates section of the settings reads
  answer("list_revision_types", []);
  answer("get_billing_settings", { currency: "USD", increment_minutes: 6 });
}

const button = (name: string) => screen.getByRole("button", { name });

// The screens that load on first show (the settings, setup, recovery) are compiled once for the
// file, so that a first show waits for the load only, not for the test runner's transform.
beforeAll(async () => {
  await Promise.all([
    import("../settings/SettingsScreen"),
    import("../setup/SetupWizard"),
    import("../setup/RecoveryScreen"),
  ]);
});

beforeEach(() => {
  resetFakeBridge();
  resetCloseRegistryForTests();
  later.gateOutcome = { outcome: "off" };
  later.gateMerged = null;
  later.finalSync = false;
  later.backgroundOutcome = null;
  later.openSession = null;
});
afterEach(() => vi.restoreAllMocks());

describe("start-up", () => {
  it("outside the desktop shell shows only the browser notice and calls nothing", () => {
    setInShell(false);
    render(<AppRoot />);
    expect(screen.getByRole("heading", { name: "Abra Pendrel como aplicación de escritorio" })).toBeInTheDocument();
    expect(commandNames()).toEqual([]);
  });

  it.each([
    ["needs_setup", "Elija su idioma"],
    ["locked", "Bienvenido de nuevo"],
    ["unlocked", "Hola, Ana Pérez"],
  ])("stage %s shows its screen", async (stage, heading) => {
    backendAt(stage);
    render(<AppRoot />);
    expect(await screen.findByRole("heading", { name: heading })).toBeInTheDocument();
  });

  it("asks for the automatic unlock first, then the status, then the unlocked data in order", async () => {
    backendAt("unlocked");
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "Hola, Ana Pérez" });
    await waitFor(() => expect(commandNames()).toContain("sync_lost_work"));
    // The top bar's backup light reads the cloud status, the home screen's update banner asks
    // the shell's updater, and the notes of exports cut short ask for them, on their own.
    const own = ["cloud_backup_state", "untidied_exports"];
    expect(commandNames().filter((name) => !own.includes(name) && !name.startsWith("plugin:updater"))).toEqual([
      "try_auto_unlock",
      "app_status",
      "get_profile",
      "sync_lost_work",
    ]);
  });

  it("warns in the frame of an export cut short whose folder waits for its drive", async () => {
    backendAt("unlocked");
    answer("untidied_exports", {
      pending: false,
      waiting: ["/media/ana/PENDRIVE"],
      refused: [],
      kept_changed: [],
    });
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "Hola, Ana Pérez" });
    const note = await screen.findByText((text) => text.includes("«/media/ana/PENDRIVE»"));
    expect(note.closest("main")).not.toBeNull();
  });

  it("reads the status even when the automatic unlock fails", async () => {
    backendAt("locked");
    fail("try_auto_unlock", "keychain");
    render(<AppRoot />);
    expect(await screen.findByRole("heading", { name: "Bienvenido de nuevo" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("shows the loading line until the status answers", () => {
    answer("try_auto_unlock", () => new Promise(() => {}));
    render(<AppRoot />);
    expect(screen.getByText("Cargando…")).toBeInTheDocument();
    // held by the line, not the page
    expect(document.activeElement).toBe(screen.getByRole("status"));
  });

  it("renders nothing for a stage it does not know", async () => {
    backendAt("migrating");
    const { container } = render(<AppRoot />);
    await waitFor(() => expect(commandNames()).toContain("app_status"));
    // the loading line goes once the status is in
    await waitFor(() => expect(container).toBeEmptyDOMElement());
  });

  it("adopts the locale of the status without writing it back", async () => {
    backendAt("locked", "en");
    render(<AppRoot />);
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeInTheDocument();
    expect(document.documentElement.lang).toBe("en");
    expect(commandNames()).not.toContain("set_locale");
  });

  it("a data folder held by another Pendrel shows its screen in the status's language, until it is free", async () => {
    backendAt("held", "en");
    render(<AppRoot />);
    const heading = await screen.findByRole("heading", { level: 1, name: "This data folder is open in another Pendrel" });
    expect(heading).toBeInTheDocument();
    expect(document.documentElement.lang).toBe("en");
    expect(screen.getByText("Data folder: /home/ana/.local/share/com.pendrel.desktop")).toBeInTheDocument();
    // Still held: the same screen says so.
    const before = commandNames().length;
    fireEvent.click(button("Try again"));
    expect(await screen.findByRole("status")).toHaveTextContent("It is still open there.");
    expect(commandNames().slice(before)).toEqual(["try_auto_unlock", "app_status"]);
    // Free: the start goes on to the unlock.
    answer("app_status", status("locked", "en"));
    fireEvent.click(button("Try again"));
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeInTheDocument();
  });

  it("a data folder opened on another computer while open here shows only that, in both languages", async () => {
    const cases = [
      { locale: "en", title: "This data folder was opened on another computer", body: "Pendrel on “office-pc” opened it. So that the two do not damage it, nothing more is saved here" },
      { locale: "es", title: "Esta carpeta de datos se ha abierto en otra computadora", body: "Pendrel en «office-pc» la ha abierto. Para que los dos no la dañen, desde ahora no se guarda nada más aquí" },
    ];
    for (const c of cases) {
      resetFakeBridge();
      backendAt("locked", c.locale);
      const { unmount } = render(<AppRoot />);
      await waitFor(() => expect(document.querySelector('form[data-stage="locked"]')).not.toBeNull());
      answer("app_status", {
        ...status("taken", c.locale),
        holder: { computer: "office-pc", since: 1700000000, elsewhere: true, lapsed: false, last_seen: 1700000000, same_name: false },
      });
      act(() => emit("data-folder-taken", { computer: "office-pc" }));
      expect(await screen.findByRole("heading", { level: 1, name: c.title })).toBeInTheDocument();
      expect(screen.getByRole("alert")).toHaveTextContent(c.body);
      expect(document.querySelector('form[data-stage="locked"]')).toBeNull();
      unmount();
    }
  });

  // Typed on a client and not saved when the folder was opened elsewhere: the screens that held
  // it go, and each text stays readable and copyable with where it was typed, named after who
  // opened the folder (another computer, or another Pendrel of this one through another view).
  it.each([
    {
      locale: "en", holder: { computer: "office-pc", elsewhere: true },
      title: "This data folder was opened on another computer",
      typedBody: "Before you close this window, copy each text and add it again in Pendrel on “office-pc”.",
      note: "New note of client “García Ortiz”", details: "Details of client “García Ortiz”", name: "Name", copy: "Copy",
    },
    {
      locale: "es", holder: { computer: "this-pc", elsewhere: false },
      title: "Otro Pendrel de esta computadora abrió esta carpeta de datos",
      typedBody: "Antes de cerrar esta ventana, copie cada texto y agréguelo de nuevo en el otro Pendrel.",
      note: "Nota nueva del cliente «García Ortiz»", details: "Datos del cliente «García Ortiz»", name: "Nombre", copy: "Copiar",
    },
  ])("what was typed on a client outlives the folder opened elsewhere ($locale)", async (c) => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    backendAt("unlocked", c.locale);
    later.openSession = archive;
    render(<AppRoot />);
    const composer = await waitFor(() => {
      const found = document.querySelector<HTMLTextAreaElement>('textarea[name="note-composer"]');
      expect(found).not.toBeNull();
      return found as HTMLTextAreaElement;
    });
    fireEvent.change(composer, { target: { value: "Llamó el perito:\nla pericia llega el lunes." } });
    // The note's draft is kept above its tab while the details are typed in.
    fireEvent.click(screen.getByRole("tab", { name: c.locale === "en" ? "Details" : "Datos" }));
    const name = await waitFor(() => {
      const found = document.querySelector<HTMLInputElement>('input[name="display_name"]');
      expect(found).not.toBeNull();
      return found as HTMLInputElement;
    });
    fireEvent.change(name, { target: { value: "García Ortiz de Paz" } });

    answer("app_status", { ...status("taken", c.locale), holder: { ...c.holder, since: 1700000000, lapsed: false, last_seen: null, same_name: false } });
    act(() => emit("data-folder-taken", { computer: c.holder.computer }));
    expect(await screen.findByRole("heading", { level: 1, name: c.title })).toBeInTheDocument();
    expect(screen.getByText(new RegExp(c.typedBody.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")))).toBeInTheDocument();
    const note = screen.getByRole("textbox", { name: c.note });
    expect(note).toHaveValue("Llamó el perito:\nla pericia llega el lunes.");
    expect(note).toHaveAttribute("readonly");
    expect(screen.getByRole("textbox", { name: c.details })).toHaveValue(`${c.name}: García Ortiz de Paz`);
    expect(document.querySelectorAll("[data-typed-text]")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: `${c.copy}: ${c.note}` }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith("Llamó el perito:\nla pericia llega el lunes."));
  });

  it("a folder opened elsewhere with nothing typed shows no typed texts", async () => {
    backendAt("unlocked", "en");
    later.openSession = archive;
    render(<AppRoot />);
    await waitFor(() => expect(document.querySelector('textarea[name="note-composer"]')).not.toBeNull());
    answer("app_status", status("taken", "en"));
    act(() => emit("data-folder-taken", {}));
    expect(await screen.findByRole("heading", { level: 1, name: "This data folder was opened on another computer" })).toBeInTheDocument();
    expect(document.querySelector("[data-taken-typed]")).toBeNull();
  });

  it("a failing status shows the error screen in the current language; retry reads it again", async () => {
    answer("try_auto_unlock", false);
    fail("app_status", "database");
    render(<AppRoot />);
    expect(await screen.findByRole("alert")).toHaveTextContent("Error de base de datos.");
    await act(() => i18n.changeLanguage("en"));
    backendAt("locked", "en");
    fireEvent.click(button("Try again"));
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeInTheDocument();
  });

  it("a start on a full disk says so in the lawyer's words; Try again starts again once there is room", async () => {
    answer("try_auto_unlock", false);
    answer("app_status", () => {
      throw commandError("io", { detail: "disk_full" });
    });
    render(<AppRoot />);
    expect(await screen.findByRole("alert")).toHaveTextContent(
      /^El disco que guarda la carpeta de datos de Pendrel está lleno, así que Pendrel no pudo iniciarse\. .* y pulse «Reintentar»\.$/,
    );
    // Room made: the start is made again, its automatic unlock included.
    backendAt("locked");
    answer("try_auto_unlock", () => {
      answer("app_status", status("unlocked"));
      return true;
    });
    fireEvent.click(button("Reintentar"));
    await waitFor(() => expect(document.querySelector('[data-stage="unlocked"]')).not.toBeNull());
  });

  it("a refusal without an error code shows the generic text", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    answer("try_auto_unlock", false);
    answer("app_status", status("unlocked"));
    // get_profile has no handler: the fake shell refuses it with plain text
    render(<AppRoot />);
    expect(await screen.findByRole("alert")).toHaveTextContent("Ocurrió un error inesperado.");
  });
});

describe("unlocking", () => {
  it("a wrong password shows its text and empties the field; the right one opens the main frame", async () => {
    backendAt("locked");
    fail("unlock", "invalid_password");
    render(<AppRoot />);
    const field = await screen.findByLabelText("Contraseña");
    fireEvent.change(field, { target: { value: "wrong password" } });
    fireEvent.click(button("Abrir"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Contraseña incorrecta.");
    expect(field).toHaveValue("");

    answer("unlock", { migration: { from: 11, to: 12, backup: "/b/pre-migration.db" } });
    answer("app_status", status("unlocked"));
    fireEvent.change(field, { target: { value: "correct horse battery" } });
    fireEvent.click(button("Abrir"));
    expect(await screen.findByRole("heading", { name: "Hola, Ana Pérez" })).toBeInTheDocument();
    expect(screen.getByText("Sus datos se actualizaron a la versión 12. Se guardó una copia de seguridad.")).toBeInTheDocument();
  });

  it("moves to the recovery screen and back, dropping what was typed", async () => {
    backendAt("locked");
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "¿Olvidó su contraseña?" }));
    fireEvent.change(await screen.findByLabelText("Clave de recuperación"), { target: { value: "ABCD" } });
    fireEvent.click(button("Atrás"));
    fireEvent.click(await screen.findByRole("button", { name: "¿Olvidó su contraseña?" }));
    expect(await screen.findByLabelText("Clave de recuperación")).toHaveValue("");
  });

  it("a recovery opens the main frame", async () => {
    backendAt("locked");
    answer("recover", (args: Record<string, unknown>) => {
      expect(args).toEqual({ recoveryKey: "abcd-efgh", newPassword: "new password 1" });
      answer("app_status", status("unlocked"));
      return { migration: { from: 12, to: 12, backup: null } };
    });
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "¿Olvidó su contraseña?" }));
    fireEvent.change(await screen.findByLabelText("Clave de recuperación"), { target: { value: "abcd-efgh" } });
    fireEvent.change(screen.getByLabelText("Nueva contraseña"), { target: { value: "new password 1" } });
    fireEvent.change(screen.getByLabelText("Confirmar contraseña"), { target: { value: "new password 1" } });
    fireEvent.click(button("Recuperar acceso"));
    expect(await screen.findByRole("heading", { name: "Hola, Ana Pérez" })).toBeInTheDocument();
  });
});

describe("restoring from the start-up screens", () => {
  // The data the screen stands on, how it opens the restore, what the restore answers as the
  // kept folder, and the notice the home view then shows.
  it.each([
    ["locked", "es", "Restaurar copia de seguridad", "/home/ana/previous-20261214-221500",
      "Copia de seguridad restaurada. Los datos anteriores se guardaron en /home/ana/previous-20261214-221500"],
    ["locked", "en", "Restore a backup", "/home/ana/previous-20261214-221500",
      "Backup restored. The previous data was kept in /home/ana/previous-20261214-221500"],
    ["needs_setup", "es", "¿Tiene una copia de seguridad? Restaurarla", null, "Copia de seguridad restaurada."],
    ["needs_setup", "en", "Have a backup? Restore it", null, "Backup restored."],
  ])("from %s (%s) says the restore worked and where the previous data went", async (stage, locale, opener, kept, notice) => {
    backendAt(stage, locale);
    answer("choose_backup", {
      token: 7,
      summary: { created_at: "2026-03-01T10:00:00Z", app_version: "1.1.1", schema_version: 12, firm_name: "Bufete Pérez", attachments: 0, total_size: 10 },
    });
    answer("restore_backup", kept);
    answer("unlock", () => {
      answer("app_status", status("unlocked", locale));
      return { migration: { from: 12, to: 12, backup: null } };
    });
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: opener }));
    fireEvent.click(await screen.findByRole("button", { name: i18n.t("backup.chooseFile") }));
    fireEvent.change(await screen.findByLabelText(new RegExp(`^${i18n.t("backup.password")}`)), { target: { value: "backup pw" } });
    fireEvent.click(button(i18n.t("backup.restore")));
    const shown = await screen.findByText(notice);
    expect(shown.closest("[data-notice]")).toHaveAttribute("data-notice", "success");
  });
});

describe("main frame", () => {
  it("locking returns to the unlock screen", async () => {
    backendAt("unlocked");
    answer("lock", () => {
      answer("app_status", status("locked"));
      return null;
    });
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "Bloquear" }));
    expect(await screen.findByRole("heading", { name: "Bienvenido de nuevo" })).toBeInTheDocument();
  });

  it("a failed lock stays unlocked with an error notice, which a change of view clears", async () => {
    backendAt("unlocked");
    fail("lock", "session_already_open");
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "Bloquear" }));
    const notice = await screen.findByRole("alert");
    expect(notice).toHaveTextContent("Hay otro archivo abierto. Ciérrelo primero.");
    expect(notice.closest("[data-notice]")).toHaveAttribute("data-notice", "error");
    fireEvent.click(button("Informes"));
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("shows settings with the profile, rates, field defaults, templates, security, backup, integrity, updates and about sections", async () => {
    backendAt("unlocked");
    answer("app_status", status("unlocked"));
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "Configuración" }));
    expect(await screen.findByRole("heading", { name: "Configuración", level: 1 })).toBeInTheDocument();
    expect(
      [...document.querySelectorAll("[data-settings-section]")].map((el) => el.getAttribute("data-settings-section")),
    ).toEqual(["profile", "rates", "defaults", "templates", "research", "security", "backup", "integrity", "updates", "about"]);
    expect(screen.getByText("Esquema de datos v12")).toBeInTheDocument();
  });

  it("a saved profile reaches the top bar", async () => {
    backendAt("unlocked");
    answer("update_profile", { ...profile, firm_name: "Pérez & Asociados" });
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "Configuración" }));
    fireEvent.change(await screen.findByLabelText("Nombre del bufete"), { target: { value: "  Pérez & Asociados " } });
    const profileSection = document.querySelector('[data-settings-section="profile"]') as HTMLElement;
    fireEvent.click(within(profileSection).getByRole("button", { name: "Guardar" }));
    expect(await screen.findByText("Guardado")).toBeInTheDocument();
    expect(screen.getByRole("banner")).toHaveTextContent("Pérez & Asociados");
  });
});

describe("focus in the main frame", () => {
  it("a focused control that goes away hands focus to its view, never to the page", async () => {
    backendAt("unlocked");
    render(<AppRoot />);
    const heading = await screen.findByRole("heading", { name: "Hola, Ana Pérez" });
    // The view has taken focus to its heading, as it does once loaded.
    await waitFor(() => expect(document.activeElement).toBe(heading));
    const main = screen.getByRole("main");
    const row = document.createElement("button");
    row.textContent = "Borrar fila";
    main.appendChild(row);
    row.focus();
    expect(document.activeElement).toBe(row);
    act(() => row.remove());
    await waitFor(() => expect(document.activeElement).toBe(heading));
  });
});

describe("leaving the settings", () => {
  const consultation = {
    id: "t1", name_es: "Consulta", name_en: "Consultation", pricing: "hourly", rate_cents: 0, sort_order: 1, active: true,
  };
  it.each([
    ["a rate", () => fireEvent.change(screen.getByRole("textbox", { name: "Tarifa" }), { target: { value: "200" } })],
    ["a default", () => fireEvent.change(screen.getByRole("textbox", { name: "Ciudad" }), { target: { value: "Ponce" } })],
  ])("with %s typed and not saved asks first; keeping stays, discarding leaves", async (_what, type) => {
    backendAt("unlocked");
    answer("list_revision_types", [consultation]);
    answer("list_field_defaults", []);
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "Configuración" }));
    await screen.findByRole("textbox", { name: "Tarifa" });
    type();
    await act(async () => {});
    fireEvent.click(button("Informes"));
    expect(document.querySelector("[data-discard-prompt]")).toHaveTextContent("no guardó en esta pantalla");
    fireEvent.click(button("Seguir editando"));
    expect(document.querySelector('[data-view="settings"]')).not.toBeNull();
    fireEvent.click(button("Informes"));
    fireEvent.click(button("Descartar"));
    expect(document.querySelector('[data-view="settings"]')).toBeNull();
  });

  it("with everything saved leaves at once", async () => {
    backendAt("unlocked");
    answer("list_revision_types", [consultation]);
    answer("list_field_defaults", []);
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "Configuración" }));
    const rate = await screen.findByRole("textbox", { name: "Tarifa" });
    fireEvent.change(rate, { target: { value: "200" } });
    fireEvent.change(rate, { target: { value: "0.00" } });
    await act(async () => {});
    fireEvent.click(button("Informes"));
    expect(document.querySelector("[data-discard-prompt]")).toBeNull();
    expect(document.querySelector('[data-view="settings"]')).toBeNull();
  });
});

describe("typed work in the settings, on every way out", () => {
  const typeInto = (label: string, value: string) => () =>
    fireEvent.change(screen.getByLabelText(label, { selector: "input" }), { target: { value } });
  const typed: [string, string, () => void][] = [
    ["a default", "Ciudad", typeInto("Ciudad", "SigmaCity")],
    ["the firm's name", "Nombre del bufete", typeInto("Nombre del bufete", "Bufete Sigma")],
    ["the password change", "Contraseña actual", typeInto("Contraseña actual", "vieja-clave")],
    ["the research token", "Token de acceso de CourtListener", typeInto("Token de acceso de CourtListener", "abc123")],
    ["the lock policy", "Contraseña actual", () => fireEvent.click(document.querySelector('[data-lock-option]:not(:checked)')!)],
  ];
  const ways: [string, () => Promise<unknown>, () => boolean][] = [
    ["the top bar", async () => fireEvent.click(button("Informes")), () => document.querySelector('[data-view="settings"]') === null],
    ["the Lock", async () => fireEvent.click(button("Bloquear")), () => commandNames().includes("lock")],
    ["the window's close", async () => act(async () => emit(closeRequestedEvent, null)), () => commandNames().includes(destroyWindowCommand)],
  ];
  const cases = typed.flatMap(([what, field, type]) => ways.map(([way, leave, left]) => [what, way, field, type, leave, left] as const));

  /** The settings shown, over a backend that answers the lock and the window's end. */
  async function showSettings() {
    backendAt("unlocked");
    answer("list_field_defaults", []);
    answer("research_settings", { has_token: false, token_hint: null });
    answer("lock", null);
    answer(destroyWindowCommand, null);
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "Configuración" }));
  }

  it.each(cases)("%s typed and not saved: %s asks; keeping stays, discarding goes", async (_what, _way, field, type, leave, left) => {
    await showSettings();
    await screen.findByLabelText(field, { selector: "input" });
    type();
    await act(async () => {});
    await leave();
    await waitFor(() => expect(discardPrompt()).toHaveTextContent("Se perderá lo que escribió y no guardó en esta pantalla."));
    fireEvent.click(button("Seguir editando"));
    await act(async () => {});
    expect(discardPrompt()).toBeNull();
    expect(left()).toBe(false);
    expect(document.querySelector('[data-view="settings"]')).not.toBeNull();
    await leave();
    await waitFor(() => expect(discardPrompt()).not.toBeNull());
    await act(async () => fireEvent.click(button("Descartar")));
    await waitFor(() => expect(left()).toBe(true));
  });

  it.each(ways)("with nothing typed, %s goes at once", async (_way, leave, left) => {
    await showSettings();
    await screen.findByLabelText("Ciudad", { selector: "input" });
    await leave();
    await waitFor(() => expect(left()).toBe(true));
    expect(discardPrompt()).toBeNull();
  });
});

describe("sync notes", () => {
  it.each([
    [{ outcome: "off" }, null],
    [{ outcome: "failed", code: "cancelled" }, null],
    [{ outcome: "failed", code: "cloud_busy" }, null],
    [{ outcome: "failed", code: "database_newer_than_app" }, "info"],
    [{ outcome: "failed", code: "server_unreachable" }, "error"],
    [{ outcome: "done", merged: [], sent: true }, null],
  ])("the gate's outcome %j leaves a note of kind %s", async (outcome, kind) => {
    later.gateOutcome = outcome;
    backendAt("unlocked");
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "Hola, Ana Pérez" });
    const note = document.querySelector("[data-sync-note]");
    if (kind === null) expect(note).toBeNull();
    else expect(note).toHaveAttribute("data-sync-note", kind);
  });

  // The backend's record of a failed pass may be on the full disk: the answer itself says it.
  it.each([
    ["the pass at unlock", () => {
      later.gateOutcome = { outcome: "failed", code: "io", detail: "disk_full" };
    }, async () => {}],
    ["the pass after a session's close", () => {
      later.backgroundOutcome = { outcome: "failed", code: "database", detail: "disk_full" };
      later.openSession = archive;
    }, async () => {
      fireEvent.click(await screen.findByRole("button", { name: "Close archive" }));
      fireEvent.click(await screen.findByText("bill session"));
    }],
  ])("%s failing on a full disk says so at once", async (_pass, before, after) => {
    backendAt("unlocked", "en");
    before();
    render(<AppRoot />);
    await after();
    await waitFor(() =>
      expect(document.querySelector('[data-sync-note="error"]')).toHaveTextContent(
        /^Couldn't sync: The disk that holds Pendrel's data folder is full\. Free space on it: empty the trash, delete or move files you no longer need\. You can keep working; it will try again in a few minutes\.$/,
      ),
    );
  });

  it("an unknown failure code reads as the generic error inside the sync text", async () => {
    later.gateOutcome = { outcome: "failed", code: "not_a_code" };
    backendAt("unlocked", "en");
    render(<AppRoot />);
    await screen.findByRole("heading", { name: /Ana Pérez/ });
    expect(document.querySelector("[data-sync-note]")).toHaveTextContent(
      "Couldn't sync: An unexpected error occurred. You can keep working;",
    );
  });

  it("merged batches from two computers give one success note and reload the data", async () => {
    backendAt("unlocked");
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "Hola, Ana Pérez" });
    const before = commandNames().filter((name) => name === "app_status").length;
    act(() => emit("sync-merged", [{ device: "Oficina", changes: 1 }, { device: "Casa", changes: 3 }]));
    await waitFor(() =>
      expect(document.querySelector("[data-sync-note]")).toHaveTextContent(
        "Se combinó 1 cambio hecho en Oficina. Se combinaron 3 cambios hechos en Casa.",
      ),
    );
    expect(commandNames().filter((name) => name === "app_status").length).toBe(before + 1);
  });

  it("the sync at unlock that merged changes shows them once and reloads the frame once", async () => {
    const batches = [{ device: "Oficina", changes: 2 }];
    later.gateMerged = batches;
    later.gateOutcome = { outcome: "done", merged: batches, sent: false };
    backendAt("unlocked");
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "Hola, Ana Pérez" });
    await waitFor(() =>
      expect(document.querySelector("[data-sync-note]")).toHaveTextContent("Se combinaron 2 cambios hechos en Oficina."),
    );
    await act(async () => {});
    // The start's load and one reload for the merged changes.
    expect(commandNames().filter((name) => name === "app_status").length).toBe(2);
    expect(commandNames().filter((name) => name === "get_profile").length).toBe(2);
  });
});

describe("the warning of work lost to a deletion on another computer", () => {
  const deleted = (id: string, name: string) => ({
    device: "Laptop",
    changes: 1,
    deleted_with_work: [{ id, name, sessions: 1, billed_minutes: 6, notes: 1, documents: 0 }],
  });
  const warnings = () => [...document.querySelectorAll("[data-lost-work-note]")].map((note) => note.textContent);

  it.each([
    ["es", "El archivo «Inés Calvo» se eliminó en Laptop; tenía trabajo hecho en esta computadora: 1 sesión (6 min facturados) y 1 nota.",
      "Se combinó 1 cambio hecho en Laptop.", "Descartar el aviso sobre «Inés Calvo»"],
    ["en", "The archive “Inés Calvo” was deleted on Laptop; it held work done here: 1 session (6 min billed) and 1 note.",
      "Combined 1 change made on Laptop.", "Dismiss the notice about “Inés Calvo”"],
  ])("in %s stays through later merges, beside their notes, until dismissed", async (locale, warning, merged, dismiss) => {
    backendAt("unlocked", locale);
    render(<AppRoot />);
    await screen.findByRole("heading", { name: /Ana Pérez/ });
    act(() => emit("sync-merged", [deleted("a1", "Inés Calvo")]));
    await waitFor(() => expect(warnings()).toEqual([warning]));
    expect(screen.getByRole("alert")).toHaveTextContent(warning);

    // The next passes replace their own note, never the warning; a deletion told again is told once.
    act(() => emit("sync-merged", [{ device: "Casa", changes: 1 }]));
    await waitFor(() => expect(document.querySelector('[data-sync-note="success"]')).toHaveTextContent(merged.replace("Laptop", "Casa")));
    expect(warnings()).toEqual([warning]);
    act(() => emit("sync-merged", [{ device: "Laptop", changes: 1 }, deleted("a1", "Inés Calvo")]));
    await waitFor(() => expect(document.querySelector('[data-sync-note="success"]')).toHaveTextContent(`${merged} ${merged}`));
    expect(warnings()).toEqual([warning]);

    // A second client's warning comes beside the first; each goes by its own button.
    act(() => emit("sync-merged", [deleted("b2", "Bruno")]));
    await waitFor(() => expect(warnings()).toHaveLength(2));
    answer("sync_dismiss_lost_work", true);
    fireEvent.click(screen.getByRole("button", { name: dismiss }));
    await waitFor(() => expect(warnings()).toEqual([expect.stringContaining("Bruno")]));
    expect(calls.find((call) => call.command === "sync_dismiss_lost_work")?.args).toEqual({ device: "Laptop", id: "a1" });
    expect(document.activeElement).not.toBe(document.body);
  });
  // The backend keeps each warning until it is dismissed there: every start reads them, a Lock
  // takes them off the screen, and a dismissal the backend could not take leaves its warning.
  it("kept by the backend, comes back at the next start until dismissed there", async () => {
    const inés = { device: "Laptop", id: "a1", name: "Inés Calvo", sessions: 1, billed_minutes: 6, notes: 1, documents: 0 };
    const bruno = { device: "Casa", id: "b2", name: "Bruno", sessions: 0, billed_minutes: 0, notes: 0, documents: 2 };
    const kept = [inés, bruno];
    const forget = ({ device, id }: Record<string, unknown>) => {
      const at = kept.findIndex((work) => work.device === device && work.id === id);
      if (at >= 0) kept.splice(at, 1);
      return at >= 0;
    };
    backendAt("unlocked", "en");
    answer("sync_lost_work", () => [...kept]);
    const told = [
      "The archive “Inés Calvo” was deleted on Laptop; it held work done here: 1 session (6 min billed) and 1 note.",
      "The archive “Bruno” was deleted on Casa; it held work done here: 2 documents.",
    ];
    render(<AppRoot />);
    await waitFor(() => expect(warnings()).toEqual(told));

    fail("sync_dismiss_lost_work", "database");
    fireEvent.click(button("Dismiss the notice about “Bruno”"));
    await waitFor(() => expect(document.querySelector('[data-notice="error"]')).not.toBeNull());
    expect(warnings()).toEqual(told);
    answer("sync_dismiss_lost_work", forget);
    fireEvent.click(button("Dismiss the notice about “Bruno”"));
    await waitFor(() => expect(warnings()).toEqual([told[0]]));
    expect(kept).toEqual([inés]);

    answer("lock", () => {
      answer("app_status", status("locked", "en"));
      return null;
    });
    fireEvent.click(button("Lock"));
    await screen.findByRole("heading", { name: "Welcome back" });
    expect(warnings()).toEqual([]);
  });
});

describe("opening a client", () => {
  // Opening starts the client's work session, which the database must take: a full disk says
  // what could not be done and what to do, not that something could not be saved.
  it.each([
    ["a full disk", commandError("database", { detail: "disk_full" }), "archive.openDiskFull"],
    ["another failure", commandError("database"), "errors.database"],
  ])("that fails for %s says why, and no client is open", async (_why, failure, text) => {
    backendAt("unlocked");
    answer("list_archives", [{ id: "a2", kind: "person", display_name: "Bruno Ortiz", reference: null,
      updated_at: "2026-01-05T10:00:00Z", last_opened_at: null, note_count: 0, session_count: 0, billed_cents: 0,
      active_cases: 0, has_photo: false }]);
    vi.mocked(openArchiveSession).mockRejectedValueOnce(failure);
    render(<AppRoot />);
    fireEvent.click(await screen.findByText("Bruno Ortiz"));
    expect(await screen.findByRole("alert")).toHaveTextContent(i18n.t(text));
    expect(screen.getByRole("heading", { name: "Hola, Ana Pérez" })).toBeInTheDocument();
  });
});

describe("after a merge", () => {
  it("Home keeps its search and reads the list again for it", async () => {
    backendAt("unlocked");
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "Hola, Ana Pérez" });
    answer("list_archives", [{ id: "a2", kind: "person", display_name: "Bruno Ortiz", reference: null,
      updated_at: "2026-01-05T10:00:00Z", last_opened_at: null, note_count: 0, session_count: 0, billed_cents: 0,
      active_cases: 0, has_photo: false }]);
    await waitFor(() => expect(screen.queryByRole("searchbox")).not.toBeNull());
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "Bruno" } });
    await screen.findByText("Bruno Ortiz");
    const asked = commandNames().filter((name) => name === "list_archives").length;
    act(() => emit("sync-merged", [{ device: "Laptop", changes: 1 }]));
    await waitFor(() => expect(commandNames().filter((name) => name === "list_archives").length).toBeGreaterThan(asked));
    expect(screen.getByRole("searchbox")).toHaveValue("Bruno");
  });

  it("the profile in the settings takes the other computer's email and keeps the firm's name typed here", async () => {
    backendAt("unlocked");
    answer("list_field_defaults", []);
    answer("research_settings", { has_token: false, token_hint: null });
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "Configuración" }));
    const firm = await screen.findByLabelText("Nombre del bufete", { selector: "input" });
    fireEvent.change(firm, { target: { value: "Bufete Sigma" } });
    answer("get_profile", { ...profile, email: "ana@laptop.pr" });
    act(() => emit("sync-merged", [{ device: "Laptop", changes: 1 }]));
    await waitFor(() => expect(screen.getByLabelText("Correo electrónico", { selector: "input" })).toHaveValue("ana@laptop.pr"));
    expect(firm).toHaveValue("Bufete Sigma");
  });
});

describe("closing the window", () => {
  it("with nothing open and no final sync, destroys the window at once", async () => {
    backendAt("unlocked");
    answer(destroyWindowCommand, null);
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "Hola, Ana Pérez" });
    await act(async () => emit(closeRequestedEvent, null));
    await waitFor(() => expect(commandNames()).toContain(destroyWindowCommand));
  });

  it("with a final sync started, waits for it in the closing dialog and ignores further requests", async () => {
    backendAt("unlocked");
    later.finalSync = true;
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "Hola, Ana Pérez" });
    await act(async () => emit(closeRequestedEvent, null));
    expect(await screen.findByText("closing sync")).toBeInTheDocument();
    await act(async () => emit(closeRequestedEvent, null));
    expect(commandNames()).not.toContain(destroyWindowCommand);
  });

  describe("with an export still writing a file", () => {
    const contract = { kind: "document", name: "Contrato.pdf", path: "/home/ana/Contrato.pdf" };
    const question = () => screen.findByRole("dialog", { name: i18n.t("exportsClosing.title") });

    it.each([
      ["waiting", "exportsClosing.wait", false],
      ["stopping", "exportsClosing.stop", true],
    ])("asks first, naming the file; %s closes once it has ended, also after a second request", async (_, choice, stops) => {
      backendAt("unlocked");
      answer(destroyWindowCommand, null);
      answer("running_exports", [contract]);
      answer("stop_exports", 1);
      render(<AppRoot />);
      await screen.findByRole("heading", { name: "Hola, Ana Pérez" });
      await act(async () => emit(closeRequestedEvent, null));
      const dialog = await question();
      expect(within(dialog).getByText("Contrato.pdf")).toBeInTheDocument();

      fireEvent.click(within(dialog).getByRole("button", { name: i18n.t(choice) }));
      await act(async () => emit(closeRequestedEvent, null));
      expect(screen.getAllByRole("dialog")).toHaveLength(1);
      expect(commandNames().includes("stop_exports")).toBe(stops);
      expect(commandNames()).not.toContain(destroyWindowCommand);

      // The export ends (written, or stopped): the backend tells the page.
      answer("running_exports", []);
      await act(async () => emit("exports-running", []));
      await waitFor(() => expect(commandNames()).toContain(destroyWindowCommand));
      expect(commandNames().filter((name) => name === destroyWindowCommand)).toHaveLength(1);
    });

    it("shows the count of a folder export of clients, asked or waited for, as the screen behind it does", async () => {
      backendAt("unlocked");
      answer("running_exports", [{ kind: "archives", name: "Clientes", path: "/home/ana/Clientes" }]);
      render(<AppRoot />);
      await screen.findByRole("heading", { name: "Hola, Ana Pérez" });
      await act(async () => emit(closeRequestedEvent, null));
      const dialog = await question();
      const count = () => dialog.querySelector("[data-export-progress]");
      await act(async () => emit("archives-export-progress", { done: 12, total: 750 }));
      expect(count()).toHaveTextContent(i18n.t("clientExport.progress", { done: 12, total: 750 }));
      fireEvent.click(within(dialog).getByRole("button", { name: i18n.t("exportsClosing.wait") }));
      expect(within(dialog).getByRole("heading")).toHaveTextContent(i18n.t("exportsClosing.waitingTitle"));
      await act(async () => emit("archives-export-progress", { done: 13, total: 750 }));
      expect(count()).toHaveTextContent(i18n.t("clientExport.progress", { done: 13, total: 750 }));
      // A payload without a count leaves the last one shown.
      await act(async () => emit("archives-export-progress", { done: "14", total: 750 }));
      expect(count()).toHaveTextContent(i18n.t("clientExport.progress", { done: 13, total: 750 }));
    });

    it("keeping working leaves the export and the window alone; the next close asks again", async () => {
      backendAt("unlocked");
      answer(destroyWindowCommand, null);
      answer("running_exports", [contract]);
      render(<AppRoot />);
      await screen.findByRole("heading", { name: "Hola, Ana Pérez" });
      await act(async () => emit(closeRequestedEvent, null));
      fireEvent.click(within(await question()).getByRole("button", { name: i18n.t("exportsClosing.keepWorking") }));
      await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
      await act(async () => emit("exports-running", []));
      expect(commandNames()).not.toContain(destroyWindowCommand);
      expect(commandNames()).not.toContain("stop_exports");
      await act(async () => emit(closeRequestedEvent, null));
      expect(await question()).toBeInTheDocument();
    });

    it("Escape on the question keeps working, as its button does", async () => {
      backendAt("unlocked");
      answer(destroyWindowCommand, null);
      answer("running_exports", [contract]);
      render(<AppRoot />);
      await screen.findByRole("heading", { name: "Hola, Ana Pérez" });
      await act(async () => emit(closeRequestedEvent, null));
      fireEvent.keyDown(await question(), { key: "Escape" });
      await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
      await act(async () => emit("exports-running", []));
      expect(commandNames()).not.toContain(destroyWindowCommand);
      expect(commandNames()).not.toContain("stop_exports");
    });

    it("with an archive open, the session is billed after the export was written", async () => {
      backendAt("unlocked");
      answer(destroyWindowCommand, null);
      answer("running_exports", [contract]);
      later.openSession = archive;
      render(<AppRoot />);
      await screen.findByRole("heading", { name: "García Ortiz" });
      await act(async () => emit(closeRequestedEvent, null));
      fireEvent.click(within(await question()).getByRole("button", { name: i18n.t("exportsClosing.wait") }));
      answer("running_exports", []);
      await act(async () => emit("exports-running", []));
      fireEvent.click(await screen.findByText("bill session"));
      await waitFor(() => expect(commandNames()).toContain(destroyWindowCommand));
    });
  });

  it("with an archive open, saves the editors first, then asks to close the session", async () => {
    backendAt("unlocked");
    answer(destroyWindowCommand, null);
    later.openSession = archive;
    const order: string[] = [];
    registerSaveBeforeClose(async () => {
      order.push("saved");
    });
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "García Ortiz" });
    await act(async () => emit(closeRequestedEvent, null));
    const dialog = await screen.findByRole("dialog");
    expect(order).toEqual(["saved"]);
    expect(commandNames()).not.toContain(destroyWindowCommand);

    fireEvent.click(screen.getByText("bill session"));
    await waitFor(() => expect(commandNames()).toContain(destroyWindowCommand));
    expect(dialog).not.toBeInTheDocument();
  });

  // A session that cannot be billed (a full disk) must not keep the window open: its close may
  // end without billing, the session left for the next start. The archive's own close keeps the
  // window, so there the session must be billed or worked on.
  it.each([
    ["the window's close", true, () => act(async () => emit(closeRequestedEvent, null))],
    ["the archive's close", false, () => fireEvent.click(button("Cerrar archivo"))],
  ])("%s: the close without billing offered: %s", async (_way, offered, close) => {
    backendAt("unlocked");
    answer(destroyWindowCommand, null);
    later.openSession = archive;
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "García Ortiz" });
    await close();
    await screen.findByRole("dialog");
    if (!offered) {
      expect(screen.queryByText("close unbilled")).not.toBeInTheDocument();
      return;
    }
    fireEvent.click(screen.getByText("close unbilled"));
    await waitFor(() => expect(commandNames()).toContain(destroyWindowCommand));
    expect(commandNames()).not.toContain("close_session");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it.each(["es", "en"])("in %s, with a note typed and not saved, asks first: keeping stays, discarding saves and asks to bill", async (lang) => {
    backendAt("unlocked", lang);
    answer(destroyWindowCommand, null);
    later.openSession = archive;
    const saved = vi.fn(async () => {});
    registerSaveBeforeClose(saved);
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "García Ortiz" });
    const composer = () => document.querySelector<HTMLTextAreaElement>('textarea[name="note-composer"]');
    await waitFor(() => expect(composer()).not.toBeNull());
    fireEvent.change(composer()!, { target: { value: "Llamar al juzgado" } });

    await act(async () => emit(closeRequestedEvent, null));
    expect(discardPrompt()).toHaveTextContent(i18n.t("archive.discardDraftsText"));
    fireEvent.click(button(i18n.t("common.discardKeep")));
    expect(discardPrompt()).toBeNull();
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(saved).not.toHaveBeenCalled();
    expect(composer()).toHaveValue("Llamar al juzgado");

    await act(async () => emit(closeRequestedEvent, null));
    await act(async () => fireEvent.click(button(i18n.t("common.discardConfirm"))));
    fireEvent.click(await screen.findByText("bill session"));
    await waitFor(() => expect(commandNames()).toContain(destroyWindowCommand));
    expect(saved).toHaveBeenCalledTimes(1);
  });

  it("a close request while the archive's own close is saving closes the window once the session is billed", async () => {
    backendAt("unlocked");
    answer(destroyWindowCommand, null);
    later.openSession = archive;
    let finishSave!: () => void;
    registerSaveBeforeClose(() => new Promise<void>((resolve) => (finishSave = resolve)));
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "Cerrar archivo" }));
    await act(async () => emit(closeRequestedEvent, null));
    expect(commandNames()).not.toContain(destroyWindowCommand);
    await act(async () => finishSave());
    fireEvent.click(await screen.findByText("bill session"));
    await waitFor(() => expect(commandNames()).toContain(destroyWindowCommand));
  });

  it("a session found closed already leaves the frame with whatever session is open now", async () => {
    backendAt("unlocked");
    later.openSession = archive;
    render(<AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "Cerrar archivo" }));
    const orphan = { ...archive, session: { ...archive.session, id: "s0" }, orphaned: true };
    later.openSession = orphan;
    fireEvent.click(await screen.findByText("session gone"));
    expect(await screen.findByRole("heading", { name: "Hola, Ana Pérez" })).toBeInTheDocument();
    // the orphaned session is still there to be billed, without a way to dismiss it
    await waitFor(() => expect(screen.getByRole("dialog")).toHaveAttribute("data-session-id", "s0"));
    expect(screen.queryByText("keep working")).not.toBeInTheDocument();

    later.openSession = null;
    fireEvent.click(screen.getByText("session gone"));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
  });

  // Every way out with a save that fails: the question names what could not be saved and why;
  // keeping on editing stays where the lawyer was, going on anyway takes the way out.
  const savePrompt = () => document.querySelector("[data-save-failed-prompt]");
  const ways: [string, typeof archive | null, () => unknown, string, () => unknown][] = [
    [
      "the window's close over an archive",
      archive,
      () => act(async () => emit(closeRequestedEvent, null)),
      "Cerrar de todos modos",
      async () => expect(await screen.findByRole("dialog")).toHaveAttribute("data-session-id", "s1"),
    ],
    [
      "the archive's close",
      archive,
      () => fireEvent.click(button("Cerrar archivo")),
      "Cerrar de todos modos",
      async () => expect(await screen.findByRole("dialog")).toHaveAttribute("data-session-id", "s1"),
    ],
    [
      "a change of the archive's tab",
      archive,
      () => fireEvent.click(screen.getByRole("tab", { name: "Documentos" })),
      "Salir de todos modos",
      () => expect(screen.getByRole("tab", { name: "Documentos" })).toHaveAttribute("aria-selected", "true"),
    ],
    [
      "a change of view",
      null,
      () => fireEvent.click(button("Configuración")),
      "Salir de todos modos",
      async () => expect(await screen.findByRole("heading", { name: "Configuración", level: 1 })).toBeInTheDocument(),
    ],
    [
      "the Lock",
      null,
      () => fireEvent.click(button("Bloquear")),
      "Bloquear de todos modos",
      async () => expect(await screen.findByRole("heading", { name: "Bienvenido de nuevo" })).toBeInTheDocument(),
    ],
    [
      "the window's close",
      null,
      () => act(async () => emit(closeRequestedEvent, null)),
      "Cerrar de todos modos",
      () => waitFor(() => expect(commandNames()).toContain(destroyWindowCommand)),
    ],
  ];

  it.each(ways)("a failing save on %s says what and why, and offers to go on anyway", async (_way, session, take, goOn, went) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    backendAt("unlocked");
    answer(destroyWindowCommand, null);
    answer("lock", () => {
      answer("app_status", status("locked"));
      return null;
    });
    later.openSession = session;
    registerSaveBeforeClose(
      async () => {
        throw commandError("io");
      },
      () => ({ key: "documents.unsavedDocument", values: { title: "Contrato" } }),
    );
    registerSaveBeforeClose(async () => {});
    render(<AppRoot />);
    await screen.findByRole("heading", { name: session ? "García Ortiz" : "Hola, Ana Pérez" });
    const where = () => screen.getAllByRole("heading", { level: 1 }).map((heading) => heading.textContent);
    const before = where();

    await take();
    await waitFor(() => expect(savePrompt()).not.toBeNull());
    expect(savePrompt()).toHaveTextContent("El documento «Contrato»: Error de lectura/escritura en disco.");
    expect(console.error).toHaveBeenCalledWith("save before close failed", commandError("io"));
    fireEvent.click(button("Seguir editando"));
    expect(savePrompt()).toBeNull();
    expect(where()).toEqual(before);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(commandNames()).not.toContain(destroyWindowCommand);
    expect(commandNames()).not.toContain("lock");

    await take();
    await waitFor(() => expect(savePrompt()).not.toBeNull());
    await act(async () => fireEvent.click(button(goOn)));
    expect(savePrompt()).toBeNull();
    await went();
  });

  it("cancelling the close dialog keeps the window and the archive; a later session close does not destroy", async () => {
    backendAt("unlocked");
    later.openSession = archive;
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "García Ortiz" });
    await act(async () => emit(closeRequestedEvent, null));
    fireEvent.click(await screen.findByText("keep working"));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "García Ortiz" })).toBeInTheDocument();

    fireEvent.click(button("Cerrar archivo"));
    fireEvent.click(await screen.findByText("bill session"));
    expect(await screen.findByRole("heading", { name: "Hola, Ana Pérez" })).toBeInTheDocument();
    expect(commandNames()).not.toContain(destroyWindowCommand);
  });

  it("an archive open disables navigation and lock but not the language", async () => {
    backendAt("unlocked");
    later.openSession = archive;
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "García Ortiz" });
    expect(button("Bloquear")).toHaveAttribute("aria-disabled", "true");
    expect(button("Configuración")).toHaveAttribute("aria-disabled", "true");
    expect(button("en")).toBeEnabled();
  });

  it("an orphaned session shows its close dialog over the home view, without a way to dismiss it", async () => {
    backendAt("unlocked");
    later.openSession = { ...archive, orphaned: true };
    render(<AppRoot />);
    expect(await screen.findByRole("heading", { name: "Hola, Ana Pérez" })).toBeInTheDocument();
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(screen.queryByText("keep working")).not.toBeInTheDocument();
    expect(button("Bloquear")).toBeEnabled();
  });

  it("the listeners are removed when the frame goes", async () => {
    const { listenerCount } = await import("./testing/fakeBridge");
    backendAt("locked");
    const { unmount } = render(<AppRoot />);
    await screen.findByRole("heading", { name: "Bienvenido de nuevo" });
    expect(listenerCount(closeRequestedEvent)).toBe(1);
    expect(listenerCount("sync-merged")).toBe(1);
    unmount();
    expect(listenerCount(closeRequestedEvent)).toBe(0);
    expect(listenerCount("sync-merged")).toBe(0);
  });
});
