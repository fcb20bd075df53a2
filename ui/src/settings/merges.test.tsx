// The forms outside a client while a sync pass combines what another computer changed: the
// fields not typed into take the other computer's values, a typed field that the other
// computer changed too keeps the typed text and says what the other computer put there, Save
// sends what the lawyer typed or saw, and a merge alone is no typed work. A template deleted
// on the other computer while its editor is open can be saved again as new.

import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import type { Editor } from "@tiptap/core";
import type { Profile, Template } from "../api";
import { answer, calls, fail, resetFakeBridge } from "../app/testing/fakeBridge";
import { hasSaveBeforeClose, leaveBy, lostBy, resetCloseRegistryForTests } from "../frame/closeRegistry";
import { announceMerged, resetMergedForTests } from "../frame/merged";
import i18n from "../i18n";
import { RatesEditor } from "../sessions/RatesEditor";
import type { RevisionType } from "../sessions/types";
import { FieldDefaults } from "../templates/FieldDefaults";
import { TemplatesManager } from "../templates/TemplatesManager";
import { ProfileForm } from "./ProfileForm";

beforeAll(async () => {
  await import("../templates/TemplateEditor");
});
beforeEach(async () => {
  resetFakeBridge();
  resetCloseRegistryForTests();
  resetMergedForTests();
  await i18n.changeLanguage("es");
});
afterEach(() => vi.restoreAllMocks());

type Field = HTMLInputElement | HTMLSelectElement;

/** A form on screen over a record the laptop changes. */
interface Mounted {
  /** The laptop stores `patch` over the record, and its sync pass reaches this window. */
  laptop: (patch: Record<string, unknown>) => Promise<void>;
  field: (name: string) => Field;
  save: () => Promise<unknown>;
  /** What the last save sent. */
  sent: () => Record<string, unknown>;
  /** Whether the form holds typed work for the ways out. */
  unsaved: () => boolean;
}

interface FormCase {
  name: string;
  mount: () => Promise<Mounted>;
  /** The field typed into here, and the text typed. */
  mine: { field: string; typed: string; sentAs: Record<string, unknown> };
  /** What the laptop changes in another field, and how that field shows it. */
  theirs: { patch: Record<string, unknown>; field: string; shown: string; sentAs: Record<string, unknown> };
  /** What the laptop puts into the typed field too, and how the note beside it says it. */
  clash: { patch: Record<string, unknown>; told: string };
}

const merge = () => act(async () => announceMerged([{ device: "Laptop", changes: 1 }]));
const lastInput = (command: string, key: string) =>
  calls.filter((c) => c.command === command).at(-1)?.args[key] as Record<string, unknown>;

const profile: Profile = {
  id: "p1", full_name: "Ana Pérez", email: "ana@bufete.pr", firm_name: "Bufete Pérez", bar_number: "123",
  created_at: "2026-01-05T10:00:00Z", updated_at: "2026-01-05T10:00:00Z",
};

const profileCase: FormCase = {
  name: "the profile",
  async mount() {
    let current = { ...profile };
    answer("update_profile", (args: Record<string, unknown>) => ({ ...current, ...(args.profile as object) }));
    // The frame hands the form the profile it holds: the stored one after a save, the one
    // read again after a merge.
    const draw = () => <ProfileForm profile={current} onSaved={(p) => ((current = p), view.rerender(draw()))} />;
    const view = render(draw());
    return {
      async laptop(patch) {
        current = { ...current, ...patch };
        await merge();
        view.rerender(draw());
      },
      field: (name) => document.querySelector<HTMLInputElement>(`input[name="${name}"]`)!,
      save: () => act(async () => fireEvent.click(screen.getByRole("button", { name: "Guardar" }))),
      sent: () => lastInput("update_profile", "profile"),
      unsaved: () => lostBy("view") !== null,
    };
  },
  mine: { field: "firm_name", typed: "Pérez & Asociados", sentAs: { firm_name: "Pérez & Asociados" } },
  theirs: { patch: { email: "ana@perez.pr" }, field: "email", shown: "ana@perez.pr", sentAs: { email: "ana@perez.pr" } },
  clash: { patch: { firm_name: "Bufete Pérez Ruiz" }, told: "Cambiado en Laptop: Bufete Pérez Ruiz" },
};

let types: RevisionType[];
let billing: { currency: string; increment_minutes: number };

async function mountRates(): Promise<Omit<Mounted, "field" | "save" | "sent">> {
  types = [
    { id: "consultation", name_es: "Consulta", name_en: "Consultation", pricing: "hourly", rate_cents: 15000, sort_order: 1, active: true },
  ];
  billing = { currency: "USD", increment_minutes: 6 };
  answer("list_revision_types", () => types.map((type) => ({ ...type })));
  answer("get_billing_settings", () => ({ ...billing }));
  answer("save_revision_type", ({ input }: Record<string, unknown>) => ({ ...(input as RevisionType), sort_order: 1 }));
  answer("save_billing_settings", ({ settings }: Record<string, unknown>) => settings);
  let unsaved = false;
  render(<RatesEditor onUnsavedChange={(value) => (unsaved = value)} />);
  await waitFor(() => expect(document.querySelector('[data-rate-row="consultation"]')).not.toBeNull());
  return {
    async laptop(patch) {
      if ("currency" in patch || "increment_minutes" in patch) billing = { ...billing, ...patch };
      else types = types.map((type) => ({ ...type, ...patch }));
      await merge();
    },
    unsaved: () => unsaved,
  };
}

/** The rates editor, typed into within `scope` and saved by its `action`, which sends `command`. */
function ratesForm(scope: string, action: string, [command, key]: [string, string]) {
  return async (): Promise<Mounted> => ({
    ...(await mountRates()),
    field: (name) => document.querySelector<Field>(`${scope} [data-field="${name}"]`)!,
    save: () => act(async () => fireEvent.click(document.querySelector<HTMLElement>(`[data-action="${action}"]`)!)),
    sent: () => lastInput(command, key),
  });
}

const rateSettingsCase: FormCase = {
  name: "the rates' currency and increment",
  mount: ratesForm("[data-rates-settings]", "save-billing-settings", ["save_billing_settings", "settings"]),
  mine: { field: "currency", typed: "EUR", sentAs: { currency: "EUR" } },
  theirs: { patch: { increment_minutes: 15 }, field: "increment", shown: "15", sentAs: { increment_minutes: 15 } },
  clash: { patch: { currency: "COP" }, told: "Cambiado en Laptop: COP" },
};

const rateRowCase: FormCase = {
  name: "a rate row",
  mount: ratesForm('[data-rate-row="consultation"]', "save-rate", ["save_revision_type", "input"]),
  mine: { field: "name_es", typed: "Consulta inicial", sentAs: { name_es: "Consulta inicial" } },
  theirs: { patch: { rate_cents: 20000 }, field: "rate", shown: "200.00", sentAs: { rate_cents: 20000 } },
  clash: { patch: { name_es: "Consulta larga" }, told: "Cambiado en Laptop: Consulta larga" },
};

const stored: Template = {
  id: "t1", category: "other", locale: "es", name: "Contrato", description: "Para alquileres",
  body_json: '{"type":"doc","content":[{"type":"paragraph"}]}', based_on: null, updated_at: "2026-12-01T10:00:00Z",
};
let templates: Template[];

async function openTemplate() {
  templates = [{ ...stored }];
  answer("list_templates", () => templates.map((template) => ({ ...template })));
  answer("save_template", ({ input }: Record<string, unknown>) => input);
  render(<TemplatesManager />);
  fireEvent.click(await screen.findByRole("button", { name: /Editar/ }));
  await screen.findByRole("heading", { name: "Editar plantilla" });
  // The dialog shows at once, while its editor loads: the form comes with the editor.
  await screen.findByRole("textbox", { name: "Nombre" });
}

const templateCase: FormCase = {
  name: "the template editor",
  async mount() {
    await openTemplate();
    return {
      async laptop(patch) {
        templates = templates.map((template) => ({ ...template, ...patch }));
        await merge();
        await act(async () => {});
      },
      field: (name) => document.querySelector<HTMLInputElement>(`input[name="template-${name}"]`)!,
      save: () => act(async () => fireEvent.click(document.querySelector<HTMLElement>('[data-action="template-save"]')!)),
      sent: () => lastInput("save_template", "input"),
      // The editor's cancel asks first while something is typed.
      unsaved() {
        fireEvent.click(document.querySelector<HTMLElement>('[data-action="template-cancel"]')!);
        return document.querySelector("[data-discard-prompt]") !== null;
      },
    };
  },
  mine: { field: "name", typed: "Contrato de arrendamiento", sentAs: { id: "t1", name: "Contrato de arrendamiento" } },
  theirs: {
    patch: { description: "Para arrendamientos" },
    field: "description",
    shown: "Para arrendamientos",
    sentAs: { description: "Para arrendamientos" },
  },
  clash: { patch: { name: "Contrato B" }, told: "Cambiado en Laptop: Contrato B" },
};

const notes = () => [...document.querySelectorAll("[data-merged-note]")].map((note) => note.textContent);

describe.each([profileCase, rateSettingsCase, rateRowCase, templateCase])("$name after a merge", (form) => {
  it("refreshes the field not typed into, keeps the typed one, and saves both changes", async () => {
    const shown = await form.mount();
    fireEvent.change(shown.field(form.mine.field), { target: { value: form.mine.typed } });
    await shown.laptop(form.theirs.patch);
    await waitFor(() => expect(shown.field(form.theirs.field)).toHaveValue(form.theirs.shown));
    expect(shown.field(form.mine.field)).toHaveValue(form.mine.typed);
    expect(notes()).toEqual([]);
    await shown.save();
    expect(shown.sent()).toMatchObject({ ...form.mine.sentAs, ...form.theirs.sentAs });
  });

  it("tells beside a typed field what the other computer put there, and saves the typed text", async () => {
    const shown = await form.mount();
    fireEvent.change(shown.field(form.mine.field), { target: { value: form.mine.typed } });
    await shown.laptop(form.clash.patch);
    await waitFor(() => expect(notes()).toEqual([form.clash.told]));
    expect(shown.field(form.mine.field)).toHaveValue(form.mine.typed);
    await shown.save();
    expect(shown.sent()).toMatchObject(form.mine.sentAs);
  });

  it("counts a merge alone as no typed work", async () => {
    const shown = await form.mount();
    await shown.laptop(form.theirs.patch);
    await waitFor(() => expect(shown.field(form.theirs.field)).toHaveValue(form.theirs.shown));
    expect(shown.unsaved()).toBe(false);
  });
});

describe("the template's text after a merge", () => {
  it("takes the laptop's text when none was typed here, and saves it with the typed name", async () => {
    await openTemplate();
    fireEvent.change(screen.getByRole("textbox", { name: "Nombre" }), { target: { value: "Contrato B" } });
    const theirs = { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Cláusula del portátil" }] }] };
    templates = [{ ...stored, body_json: JSON.stringify(theirs) }];
    await merge();
    await waitFor(() => expect(document.querySelector(".ProseMirror")).toHaveTextContent("Cláusula del portátil"));
    await act(async () => fireEvent.click(document.querySelector<HTMLElement>('[data-action="template-save"]')!));
    const sent = lastInput("save_template", "input");
    expect(sent).toMatchObject({ id: "t1", name: "Contrato B" });
    expect(String(sent.body_json)).toContain("Cláusula del portátil");
  });
});

describe("the template's text typed here when the other computer changed it too", () => {
  it.each([
    ["es", "El texto también se cambió en Laptop. Al guardar se conserva el texto que se ve aquí."],
    ["en", "The text was also changed on Laptop. Saving keeps the text shown here."],
  ])("in %s keeps the typed text and says so right above it, in a region read aloud from the start", async (lang, told) => {
    await openTemplate();
    await act(async () => i18n.changeLanguage(lang));
    const note = () => document.querySelector("[data-template-body] [data-body-merged-note]");
    // The region is there before the note, so that its text is said when it comes.
    expect(note()).toHaveAttribute("role", "status");
    expect(note()).toHaveTextContent("");
    const editor = (document.querySelector(".ProseMirror") as HTMLElement & { editor: Editor }).editor;
    act(() => {
      editor.commands.insertContent("Cláusula de la oficina");
    });
    const theirs = { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Cláusula del portátil" }] }] };
    templates = [{ ...stored, body_json: JSON.stringify(theirs) }];
    await merge();
    await waitFor(() => expect(note()).toHaveTextContent(told));
    // Right above the text, after the toolbar.
    expect(note()?.nextElementSibling?.querySelector(".ProseMirror")).not.toBeNull();
    expect(document.querySelector(".ProseMirror")).toHaveTextContent("Cláusula de la oficina");
    await act(async () => fireEvent.click(document.querySelector<HTMLElement>('[data-action="template-save"]')!));
    expect(String(lastInput("save_template", "input").body_json)).toContain("Cláusula de la oficina");
  });
});

describe("a template deleted on the other computer while its editor is open", () => {
  const gone = () => document.querySelector("[data-template-gone]");

  it.each([
    [
      "the list read after the merge",
      async () => {
        templates = [];
        await merge();
      },
    ],
    ["the save that finds nothing", async () => {
      fail("save_template", "not_found");
      await act(async () => fireEvent.click(document.querySelector<HTMLElement>('[data-action="template-save"]')!));
    }],
  ])("says so when %s tells it, and saves the text again as a new template", async (_, deleteThere) => {
    await openTemplate();
    fireEvent.change(screen.getByRole("textbox", { name: "Nombre" }), { target: { value: "Contrato nuevo" } });
    await deleteThere();
    await waitFor(() => expect(gone()).not.toBeNull());
    expect(gone()).toHaveTextContent(/Esta plantilla se eliminó en (Laptop|otra computadora)/);
    expect(document.querySelector('[data-action="template-save"]')).toBeNull();
    // Leaving by another way asks before the text goes: no save would keep it.
    expect(lostBy("window")?.text).toBe("templates.goneLost");
    answer("save_template", ({ input }: Record<string, unknown>) => input);
    await act(async () => fireEvent.click(document.querySelector<HTMLElement>('[data-action="template-save-new"]')!));
    expect(lastInput("save_template", "input")).toMatchObject({ id: null, name: "Contrato nuevo", description: "Para alquileres" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("discards the text at the lawyer's word", async () => {
    await openTemplate();
    templates = [];
    await merge();
    await waitFor(() => expect(gone()).not.toBeNull());
    await act(async () => fireEvent.click(document.querySelector<HTMLElement>('[data-action="template-discard"]')!));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls.some((c) => c.command === "save_template")).toBe(false);
  });
});

describe("the template editor in the register of unsaved work", () => {
  it("is saved by the other ways out, which stop when the save fails", async () => {
    await openTemplate();
    expect(hasSaveBeforeClose()).toBe(true);
    fireEvent.change(screen.getByRole("textbox", { name: "Nombre" }), { target: { value: "Contrato B" } });
    expect(lostBy("window")).toBeNull();

    fail("save_template", "database");
    const went = vi.fn();
    const failed = vi.fn();
    await act(async () => leaveBy("window", went, failed));
    expect(went).not.toHaveBeenCalled();
    expect(failed).toHaveBeenCalled();
    expect(screen.getByRole("textbox", { name: "Nombre" })).toHaveValue("Contrato B");

    answer("save_template", ({ input }: Record<string, unknown>) => input);
    await act(async () => leaveBy("window", went, failed));
    expect(went).toHaveBeenCalled();
    expect(lastInput("save_template", "input")).toMatchObject({ id: "t1", name: "Contrato B" });
  });

  it("asks before a way out loses what a template without a name holds", async () => {
    answer("list_templates", []);
    render(<TemplatesManager />);
    fireEvent.click(await screen.findByRole("button", { name: /Nueva plantilla/ }));
    fireEvent.change(await screen.findByRole("textbox", { name: "Descripción" }), { target: { value: "Para arrendamientos" } });
    expect(lostBy("window")).not.toBeNull();
    fireEvent.change(screen.getByRole("textbox", { name: "Nombre" }), { target: { value: "Contrato" } });
    expect(lostBy("window")).toBeNull();
  });
});

describe("lists read again in place after a merge", () => {
  it("the templates: a deleted one goes, a renamed one takes its name, a new one comes", async () => {
    templates = [{ ...stored }, { ...stored, id: "t2", name: "Poder" }];
    answer("list_templates", () => templates.map((template) => ({ ...template })));
    render(<TemplatesManager />);
    await screen.findByText("Poder");
    templates = [{ ...stored, name: "Contrato de alquiler" }, { ...stored, id: "t3", name: "Carta" }];
    await merge();
    await screen.findByText("Carta");
    const names = [...document.querySelectorAll("[data-template-name]")].map((name) => name.textContent);
    expect(names).toEqual(["Contrato de alquiler", "Carta"]);
  });

  it("the rates: a type made inactive and a new one", async () => {
    await mountRates();
    types = [{ ...types[0], active: false }, { ...types[0], id: "hearing", name_es: "Audiencia", name_en: "Hearing" }];
    await merge();
    await waitFor(() => expect(document.querySelector('[data-rate-row="hearing"]')).not.toBeNull());
    expect(document.querySelector<HTMLInputElement>('[data-rate-row="consultation"] [data-field="active"]')).not.toBeChecked();
  });

  it("the field defaults: a default set there shows, one typed here stays with the note", async () => {
    let defaults = [{ key: "custom.city", label: "Ciudad", value: "" }];
    answer("list_field_defaults", () => defaults);
    render(<FieldDefaults />);
    const phone = await screen.findByRole("textbox", { name: "Teléfono del bufete" });
    fireEvent.change(phone, { target: { value: "787 555 0100" } });
    defaults = [
      { key: "custom.city", label: "Ciudad", value: "Ponce" },
      { key: "lawyer.phone", label: "Teléfono del bufete", value: "787 555 0199" },
    ];
    await merge();
    await waitFor(() => expect(screen.getByRole("textbox", { name: "Ciudad" })).toHaveValue("Ponce"));
    expect(phone).toHaveValue("787 555 0100");
    expect(notes()).toEqual(["Cambiado en Laptop: 787 555 0199"]);
  });
});
