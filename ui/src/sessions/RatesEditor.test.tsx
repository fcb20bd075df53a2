import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { answer, calls, commandError, fail, resetFakeBridge } from "../app/testing/fakeBridge";
import i18n from "../i18n";
import { RatesDialog } from "./RatesDialog";
import { RatesEditor } from "./RatesEditor";
import type { RevisionType } from "./types";

const t = (key: string, values?: Record<string, unknown>) => i18n.t(key, values);

let stored: RevisionType[];
let settings: { currency: string; increment_minutes: number };

const row = (id: string) => document.querySelector<HTMLElement>(`[data-rate-row="${id}"]`)!;
const field = (id: string, name: string) => row(id).querySelector<HTMLInputElement>(`[data-field="${name}"]`)!;
const saveButton = (id: string) => row(id).querySelector<HTMLButtonElement>('[data-action="save-rate"]');
const saves = () => calls.filter((c) => c.command === "save_revision_type").map((c) => c.args.input);

beforeEach(() => {
  resetFakeBridge();
  stored = [
    { id: "consultation", name_es: "Consulta", name_en: "Consultation", pricing: "hourly", rate_cents: 15000, sort_order: 1, active: true },
    { id: "admin", name_es: "Gestión", name_en: "Admin", pricing: "flat", rate_cents: 2500, sort_order: 7, active: false },
  ];
  settings = { currency: "USD", increment_minutes: 6 };
  answer("list_revision_types", () => stored.map((s) => ({ ...s })));
  answer("get_billing_settings", () => ({ ...settings }));
  answer("save_revision_type", ({ input }: Record<string, unknown>) => {
    const value = input as RevisionType;
    const index = stored.findIndex((s) => s.id === value.id);
    const saved = { ...value, id: value.id ?? "new-id", sort_order: 9 } as RevisionType;
    if (index >= 0) stored[index] = saved;
    else stored.push(saved);
    return saved;
  });
  answer("save_billing_settings", ({ settings: sent }: Record<string, unknown>) => {
    const value = sent as typeof settings;
    settings = { currency: value.currency.trim().toUpperCase(), increment_minutes: value.increment_minutes };
    return { ...settings };
  });
});

describe("rates screen", () => {
  it("shows each type with its rate in two decimals, inactive ones dimmed, and saves a changed rate in cents", async () => {
    render(<RatesEditor />);
    await waitFor(() => expect(row("consultation")).not.toBeNull());
    expect(calls.find((c) => c.command === "list_revision_types")?.args).toEqual({ includeInactive: true });
    expect(field("consultation", "rate")).toHaveValue("150.00");
    expect(row("admin")).toHaveClass("opacity-55");
    expect(saveButton("consultation")).toBeNull();

    fireEvent.change(field("consultation", "rate"), { target: { value: "150,5" } });
    fireEvent.click(saveButton("consultation")!);
    await waitFor(() => expect(field("consultation", "rate")).toHaveValue("150.50"));
    expect(saves()).toEqual([
      { id: "consultation", name_es: "Consulta", name_en: "Consultation", pricing: "hourly", rate_cents: 15050, active: true },
    ]);
    // The list is read again after the save; the saved value may show before that read is sent.
    await waitFor(() => expect(calls.filter((c) => c.command === "list_revision_types")).toHaveLength(2));
    expect(saveButton("consultation")).toBeNull();
    // The row says it was saved, until it is changed again.
    expect(within(row("consultation")).getByRole("status")).toHaveTextContent(t("common.saved"));
    fireEvent.change(field("consultation", "rate"), { target: { value: "151" } });
    expect(within(row("consultation")).queryByRole("status")).toBeNull();
    expect(saveButton("consultation")).not.toBeNull();
  });

  it("refuses an unreadable rate in the row without sending, until the row is changed again", async () => {
    render(<RatesEditor />);
    await waitFor(() => expect(row("consultation")).not.toBeNull());
    fireEvent.change(field("consultation", "rate"), { target: { value: "abc" } });
    expect(field("consultation", "rate")).toHaveAttribute("aria-invalid", "true");
    fireEvent.click(saveButton("consultation")!);
    expect(within(row("consultation")).getByRole("alert")).toHaveTextContent(t("rates.invalidRate"));
    expect(saves()).toEqual([]);
    fireEvent.change(field("consultation", "rate"), { target: { value: "12" } });
    expect(within(row("consultation")).queryByRole("alert")).toBeNull();
    expect(saveButton("consultation")).not.toBeNull();
  });

  it("a row changed and changed back shows no save button", async () => {
    render(<RatesEditor />);
    await waitFor(() => expect(row("consultation")).not.toBeNull());
    fireEvent.change(field("consultation", "name_es"), { target: { value: "Consultas" } });
    expect(saveButton("consultation")).not.toBeNull();
    fireEvent.change(field("consultation", "name_es"), { target: { value: "Consulta" } });
    expect(saveButton("consultation")).toBeNull();
  });

  it.each([
    ["a stored row", "consultation", "consultation"],
    ["a new row", "new", "new-id"],
  ])("Enter saves %s and focus stays in the saved row's field", async (_, id, savedAs) => {
    render(<RatesEditor />);
    await waitFor(() => expect(row("consultation")).not.toBeNull());
    if (id === "new") {
      fireEvent.click(screen.getByRole("button", { name: t("rates.add") }));
      fireEvent.change(field("new", "name_es"), { target: { value: "Llamada" } });
    }
    const rate = field(id, "rate");
    rate.focus();
    fireEvent.change(rate, { target: { value: "99" } });
    fireEvent.keyDown(rate, { key: "Enter" });
    await waitFor(() => expect(field(savedAs, "rate")).toHaveValue("99.00"));
    expect(field(savedAs, "rate")).toHaveFocus();
  });

  it("a new type refused by the backend shows the refusal and stays open; saved, it joins the list", async () => {
    answer("save_revision_type", () => {
      throw commandError("validation", { detail: "name_es is required" });
    });
    render(<RatesEditor />);
    await waitFor(() => expect(row("consultation")).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: t("rates.add") }));
    expect(screen.queryByRole("button", { name: t("rates.add") })).toBeNull();
    expect(field("new", "rate")).toHaveValue("0.00");
    expect(field("new", "pricing")).toHaveValue("hourly");
    expect(field("new", "active")).toBeChecked();
    fireEvent.click(saveButton("new")!);
    expect(await within(row("new")).findByRole("alert")).toHaveTextContent(`${t("errors.validation")} (name_es is required)`);
    expect(saves()[0]).toMatchObject({ id: null, name_es: "", rate_cents: 0 });

    answer("save_revision_type", ({ input }: Record<string, unknown>) => {
      stored.push({ ...(input as RevisionType), id: "t9", sort_order: 9 });
      return stored.at(-1);
    });
    fireEvent.change(field("new", "name_es"), { target: { value: "Llamada" } });
    fireEvent.change(field("new", "name_en"), { target: { value: "Call" } });
    fireEvent.change(field("new", "pricing"), { target: { value: "flat" } });
    fireEvent.click(saveButton("new")!);
    await waitFor(() => expect(row("t9")).not.toBeNull());
    expect(row("new")).toBeNull();
    expect(screen.getByRole("button", { name: t("rates.add") })).toBeInTheDocument();
  });

  it("saving another row keeps the new row open with what was typed in it", async () => {
    render(<RatesEditor />);
    await waitFor(() => expect(row("consultation")).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: t("rates.add") }));
    fireEvent.change(field("new", "name_es"), { target: { value: "Llamada" } });
    fireEvent.change(field("new", "rate"), { target: { value: "40" } });
    fireEvent.change(field("consultation", "rate"), { target: { value: "160" } });
    fireEvent.click(saveButton("consultation")!);
    await waitFor(() => expect(field("consultation", "rate")).toHaveValue("160.00"));
    expect(calls.filter((c) => c.command === "list_revision_types")).toHaveLength(2);
    expect(field("new", "name_es")).toHaveValue("Llamada");
    expect(field("new", "rate")).toHaveValue("40");
    expect(screen.queryByRole("button", { name: t("rates.add") })).toBeNull();
  });

  it("offers the increments 1, 5, 6, 10, 15, 30 and 60 minutes and saves the currency as typed", async () => {
    render(<RatesEditor />);
    const increment = await screen.findByRole("combobox", { name: t("rates.increment") });
    expect([...(increment as HTMLSelectElement).options].map((o) => Number(o.value))).toEqual([1, 5, 6, 10, 15, 30, 60]);
    fireEvent.change(screen.getByRole("textbox", { name: t("rates.currency") }), { target: { value: "eur" } });
    fireEvent.change(increment, { target: { value: "15" } });
    fireEvent.click(screen.getByRole("button", { name: t("rates.saveSettings") }));
    expect(await screen.findByRole("status")).toHaveTextContent(t("common.saved"));
    expect(calls.find((c) => c.command === "save_billing_settings")?.args).toEqual({
      settings: { currency: "eur", increment_minutes: 15 },
    });
    expect(screen.getByRole("textbox", { name: t("rates.currency") })).toHaveValue("EUR");
    fireEvent.change(increment, { target: { value: "30" } });
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("a refused setting shows the error beside the save button and keeps what was typed", async () => {
    fail("save_billing_settings", "validation");
    render(<RatesEditor />);
    const currency = await screen.findByRole("textbox", { name: t("rates.currency") });
    fireEvent.change(currency, { target: { value: "EURO" } });
    fireEvent.click(screen.getByRole("button", { name: t("rates.saveSettings") }));
    expect(await screen.findByRole("alert")).toHaveTextContent(t("errors.validation"));
    expect(currency).toHaveValue("EURO");
  });

  it("saving a type keeps settings edits not yet saved, and still takes fresh settings when there are none", async () => {
    render(<RatesEditor />);
    const currency = await screen.findByRole("textbox", { name: t("rates.currency") });
    fireEvent.change(currency, { target: { value: "EUR" } });
    fireEvent.change(field("consultation", "rate"), { target: { value: "160" } });
    fireEvent.click(saveButton("consultation")!);
    await waitFor(() => expect(field("consultation", "rate")).toHaveValue("160.00"));
    // The settings are read again after the saved type, which may show before that answer.
    await waitFor(() => expect(calls.filter((c) => c.command === "get_billing_settings")).toHaveLength(2));
    expect(currency).toHaveValue("EUR");

    // back to the stored value: nothing is being edited, so a reload shows what is stored now
    fireEvent.change(currency, { target: { value: "USD" } });
    settings = { currency: "CAD", increment_minutes: 6 };
    fireEvent.change(field("consultation", "rate"), { target: { value: "170" } });
    fireEvent.click(saveButton("consultation")!);
    await waitFor(() => expect(currency).toHaveValue("CAD"));
  });

  it("shows a failed read as an error even before any settings arrived", async () => {
    fail("get_billing_settings", "locked");
    render(<RatesEditor />);
    expect(await screen.findByRole("alert")).toHaveTextContent(t("errors.locked"));
    expect(document.querySelector("[data-rates-settings]")).toBeNull();
    expect(row("consultation")).not.toBeNull();
  });

  it("the dialog opens on its first field once the rates are read, and a new row is brought into view and typed in", async () => {
    const scrolled: Element[] = [];
    const scrollIntoView = vi.fn(function (this: Element) {
      scrolled.push(this);
    });
    Element.prototype.scrollIntoView = scrollIntoView;
    try {
      render(<RatesDialog onClose={() => {}} />);
      // before the list arrives there is no "new type" button to land on and be pushed down
      expect(screen.queryByRole("button", { name: t("rates.add") })).toBeNull();
      await waitFor(() => expect(row("consultation")).not.toBeNull());
      expect(document.querySelector('[data-field="currency"]')).toHaveFocus();

      fireEvent.click(screen.getByRole("button", { name: t("rates.add") }));
      expect(field("new", "name_es")).toHaveFocus();
      expect(scrolled).toContain(row("new"));
    } finally {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });
});
