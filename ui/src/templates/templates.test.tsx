import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import type { Template } from "../api";
import { answer, calls, commandError, resetFakeBridge } from "../app/testing/fakeBridge";
import { lostBy, typedWork } from "../frame/closeRegistry";
import i18n from "../i18n";
import { FieldDefaults } from "./FieldDefaults";
import { TemplatesManager } from "./TemplatesManager";

// The template editor loads when a template is opened; loading it here, once, keeps the
// import's time on a busy machine out of each test's waiting.
beforeAll(async () => {
  await import("./TemplateEditor");
});
beforeEach(() => resetFakeBridge());
afterEach(() => vi.restoreAllMocks());

const rows = () => [...document.querySelectorAll("[data-default-row]")].map((row) => row.getAttribute("data-default-row"));

describe("field defaults", () => {
  it("shows the three standard rows and offers the other 31 built-in custom keys", async () => {
    answer("list_field_defaults", []);
    render(<FieldDefaults />);
    await act(async () => {});
    expect(rows()).toEqual(["custom.city", "lawyer.address", "lawyer.phone"]);
    expect(screen.getByText("Ciudad")).toBeInTheDocument();
    expect(screen.getByText("Dirección del bufete")).toBeInTheDocument();
    const chooser = screen.getByRole("combobox", { name: "Añadir otro campo" });
    expect(within(chooser).getAllByRole("option")).toHaveLength(32);
    fireEvent.change(chooser, { target: { value: "custom.fee" } });
    expect(rows()).toEqual(["custom.city", "lawyer.address", "lawyer.phone", "custom.fee"]);
  });

  it("lists a stored default with its own label and offers no save for a trailing space", async () => {
    answer("list_field_defaults", [{ key: "custom.color", label: "Color favorito", value: "Azul" }]);
    render(<FieldDefaults />);
    const input = await screen.findByRole("textbox", { name: "Color favorito" });
    fireEvent.change(input, { target: { value: "Azul " } });
    const row = document.querySelector("[data-default-row='custom.color']") as HTMLElement;
    expect(within(row).queryByRole("button", { name: "Guardar" })).toBeNull();
    expect(within(row).getByRole("button", { name: "Quitar" })).toBeInTheDocument();
  });

  it("lets a failed save be tried again from the same row", async () => {
    answer("list_field_defaults", []);
    let attempts = 0;
    answer("save_field_default", (args: Record<string, unknown>) => {
      attempts += 1;
      if (attempts === 1) throw commandError("database");
      const input = args.input as { key: string; label: string; value: string };
      return [{ ...input }];
    });
    render(<FieldDefaults />);
    const input = await screen.findByRole("textbox", { name: "Ciudad" });
    fireEvent.change(input, { target: { value: "Ponce" } });
    const row = () => document.querySelector("[data-default-row='custom.city']") as HTMLElement;
    await act(async () => fireEvent.click(within(row()).getByRole("button", { name: "Guardar" })));
    expect(row().querySelector("[data-default-error]")).not.toBeNull();
    await act(async () => fireEvent.click(within(row()).getByRole("button", { name: "Guardar" })));
    expect(attempts).toBe(2);
    expect(calls.filter((c) => c.command === "save_field_default").map((c) => c.args.input)).toEqual([
      { key: "custom.city", label: "Ciudad", value: "Ponce" },
      { key: "custom.city", label: "Ciudad", value: "Ponce" },
    ]);
    expect(row().querySelector("[data-default-error]")).toBeNull();
    expect(within(row()).getByRole("button", { name: "Quitar" })).toBeInTheDocument();
  });

  it("Enter saves the row once, and the screen hears of the unsaved value until then", async () => {
    answer("list_field_defaults", []);
    answer("save_field_default", (args: Record<string, unknown>) => [args.input]);
    const unsaved = vi.fn();
    render(<FieldDefaults onUnsavedChange={unsaved} />);
    const input = await screen.findByRole("textbox", { name: "Ciudad" });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.change(input, { target: { value: "Ponce" } });
    await act(async () => {});
    expect(unsaved).toHaveBeenLastCalledWith(true);
    await act(async () => fireEvent.keyDown(screen.getByRole("textbox", { name: "Ciudad" }), { key: "Enter" }));
    expect(calls.filter((c) => c.command === "save_field_default").map((c) => c.args.input)).toEqual([
      { key: "custom.city", label: "Ciudad", value: "Ponce" },
    ]);
    expect(unsaved).toHaveBeenLastCalledWith(false);
  });
});

const own: Template = {
  id: "t1", category: "custom-cat", locale: "en", name: "Mi poder", description: null,
  body_json: '{"type":"doc","content":[{"type":"paragraph"}]}', based_on: null, updated_at: "2026-12-01T10:00:00Z",
};

describe("template library", () => {
  it("customizes a built-in into a new own template that keeps the built-in's id", async () => {
    await i18n.changeLanguage("en");
    answer("list_templates", [own]);
    answer("save_template", {});
    render(<TemplatesManager />);
    expect(await screen.findByText("Mi poder")).toBeInTheDocument();
    expect(screen.getByText("custom-cat · EN")).toBeInTheDocument();
    const nda = document.querySelector("[data-builtin-template='nda-en']") as HTMLElement;
    expect(document.querySelector("[data-builtin-template='nda-es']")).toBeNull();
    fireEvent.click(within(nda).getByRole("button", { name: /Customize/ }));
    expect(await screen.findByRole("heading", { name: "New template" })).toBeInTheDocument();
    expect(await screen.findByRole("textbox", { name: "Name" })).toHaveValue("Non-disclosure agreement");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    const input = calls.find((c) => c.command === "save_template")!.args.input as Record<string, unknown>;
    expect(Object.keys(input)).toEqual(["id", "name", "category", "locale", "description", "based_on", "body_json"]);
    expect(input).toMatchObject({ id: null, name: "Non-disclosure agreement", category: "nda", locale: "en", based_on: "nda-en" });
    expect(String(input.body_json)).not.toMatch(/"value":"[^"]/);
    expect(calls.filter((c) => c.command === "list_templates")).toHaveLength(2);
  });

  it("disables saving a template whose name is only spaces", async () => {
    answer("list_templates", []);
    render(<TemplatesManager />);
    fireEvent.click(await screen.findByRole("button", { name: /Nueva plantilla/ }));
    fireEvent.change(await screen.findByRole("textbox", { name: "Nombre" }), { target: { value: "   " } });
    expect(screen.getByRole("button", { name: "Guardar" })).toBeDisabled();
  });

  it("opens an own template it cannot read without a way to save over it", async () => {
    answer("list_templates", [{ ...own, body_json: '{"type":"doc","content":[{"type":"table"}]}' }]);
    render(<TemplatesManager />);
    fireEvent.click(await screen.findByRole("button", { name: /Editar/ }));
    expect(await screen.findByRole("heading", { name: "Editar plantilla" })).toBeInTheDocument();
    expect(screen.getByText(/no puede leer/)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Guardar" })).toBeDisabled();
  });

  it("is a dialog: named, focus inside, the page behind inert, Escape closes and focus goes back", async () => {
    answer("list_templates", []);
    render(
      <main>
        <TemplatesManager />
      </main>,
    );
    const opener = await screen.findByRole("button", { name: /Nueva plantilla/ });
    opener.focus();
    fireEvent.click(opener);
    const dialog = await screen.findByRole("dialog", { name: "Nueva plantilla" });
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    expect(screen.getByRole("textbox", { name: "Nombre" })).toHaveFocus();
    expect(opener.closest("[inert]")).not.toBeNull();
    await act(async () => fireEvent.keyDown(window, { key: "Escape" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
  });

  it("takes focus the moment it is opened, while its editor loads, and gives it back to the button that opened it", async () => {
    answer("list_templates", []);
    render(<TemplatesManager />);
    const second = (await screen.findAllByRole("button", { name: /Personalizar/ }))[1];
    second.focus();
    fireEvent.click(second);
    // At once, not once the editor is ready.
    expect(screen.getByRole("dialog")).toContainElement(document.activeElement as HTMLElement);
    expect(await screen.findByRole("textbox", { name: "Nombre" })).toHaveFocus();
    await act(async () => fireEvent.keyDown(window, { key: "Escape" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(second).toHaveFocus();
  });

  it("lists the name, the description and the body typed, once typed", async () => {
    answer("list_templates", []);
    render(<TemplatesManager />);
    fireEvent.click(await screen.findByRole("button", { name: /Nueva plantilla/ }));
    const description = await screen.findByRole("textbox", { name: "Descripción" });
    expect(typedWork()).toEqual([]);
    fireEvent.change(description, { target: { value: "Para inquilinos" } });
    expect(typedWork()).toEqual([{ place: { key: "takenFolder.template", values: { name: "" } }, text: "Descripción: Para inquilinos" }]);
    fireEvent.change(screen.getByRole("textbox", { name: "Nombre" }), { target: { value: "Carta" } });
    expect(lostBy("view")).toBeNull();
    expect(typedWork()).toEqual([
      { place: { key: "takenFolder.template", values: { name: "Carta" } }, text: "Carta\n\nDescripción: Para inquilinos" },
    ]);
  });

  it.each([
    ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancelar" }))],
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
  ])("%s asks before throwing away a typed name, and keeps editing when told to", async (_, leave) => {
    answer("list_templates", []);
    render(<TemplatesManager />);
    fireEvent.click(await screen.findByRole("button", { name: /Nueva plantilla/ }));
    fireEvent.change(await screen.findByRole("textbox", { name: "Nombre" }), { target: { value: "Carta" } });
    await act(async () => leave());
    expect(document.querySelector("[data-discard-prompt]")).not.toBeNull();
    await act(async () => fireEvent.click(document.querySelector<HTMLElement>("[data-action='keep-editing']")!));
    expect(screen.getByRole("textbox", { name: "Nombre" })).toHaveValue("Carta");
    await act(async () => leave());
    await act(async () => fireEvent.click(document.querySelector<HTMLElement>("[data-action='discard']")!));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls.some((c) => c.command === "save_template")).toBe(false);
  });
});
