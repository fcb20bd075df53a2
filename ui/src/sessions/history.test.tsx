import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { closeWays, expectAskedBeforeDiscard, expectClosedAtOnce } from "../app/testing/discard";
import { answer, calls, commandError, fail, resetFakeBridge } from "../app/testing/fakeBridge";
import { formatDateTime, formatMoney } from "../format";
import { typedWork } from "../frame/closeRegistry";
import { ofClient } from "../frame/heldWork";
import { KeptDraftsScope } from "../frame/keptDrafts";
import i18n from "../i18n";
import { AmountEditDialog } from "./AmountEditDialog";
import { SessionEditDialog } from "./SessionEditDialog";
import { SessionsSection } from "./SessionsTable";
import type { RevisionType, Session, SessionLine, SessionRevision } from "./types";

const t = (key: string, values?: Record<string, unknown>) => i18n.t(key, values);

function line(id: string, name: string, patch: Partial<SessionLine> = {}): SessionLine {
  return {
    revision_type_id: id,
    revision_type_name_es: name,
    revision_type_name_en: `${name} (en)`,
    pricing: "hourly",
    rate_cents: 12000,
    billed_minutes: 30,
    amount_cents: 6000,
    ...patch,
  };
}

function session(id: string, patch: Partial<Session> = {}): Session {
  return {
    id,
    archive_id: "a1",
    opened_at: "2025-05-01T10:00:00Z",
    last_heartbeat_at: "2025-05-01T10:00:00Z",
    closed_at: "2025-05-01T10:30:00Z",
    close_reason: "user",
    revision_type_id: "consultation",
    revision_type_name_es: "Consulta",
    revision_type_name_en: "Consultation",
    pricing: "hourly",
    rate_cents: 12000,
    currency: "USD",
    duration_s: 1800,
    billed_minutes: 30,
    amount_cents: 6000,
    summary: null,
    case_id: null,
    edit_count: 0,
    lines: [line("consultation", "Consulta")],
    ...patch,
  };
}

const types: RevisionType[] = [
  { id: "consultation", name_es: "Consulta", name_en: "Consultation", pricing: "hourly", rate_cents: 15000, sort_order: 1, active: true },
  { id: "drafting", name_es: "Redacción", name_en: "Drafting", pricing: "hourly", rate_cents: 12000, sort_order: 2, active: true },
  { id: "review", name_es: "Revisión", name_en: "Review", pricing: "flat", rate_cents: 5000, sort_order: 3, active: true },
  { id: "old", name_es: "Antiguo", name_en: "Old", pricing: "hourly", rate_cents: 1000, sort_order: 4, active: false },
];

const cases = [{ id: "c1", number: 1, title: "Desahucio" }];
const rowOf = (id: string) => document.querySelector<HTMLElement>(`[data-session-row="${id}"]`)!;

beforeEach(() => {
  resetFakeBridge();
  answer("list_revision_types", types);
  answer("session_revisions", []);
});

describe("sessions section", () => {
  it("lists the open session first as in progress, without type, case, amount or edit button", () => {
    render(
      <SessionsSection
        sessions={[session("open", { closed_at: null, duration_s: null, billed_minutes: null, amount_cents: null, lines: [] }), session("s1")]}
        cases={cases}
        onCorrected={() => {}}
      />,
    );
    const open = rowOf("open");
    expect(open).toHaveTextContent(t("history.inProgress"));
    expect(within(open).queryByRole("button")).toBeNull();
    expect(open).not.toHaveTextContent("$");
    expect(open).not.toHaveTextContent(t("cases.general"));
    expect(within(rowOf("s1")).getByRole("button", { name: t("sessionEdit.edit") })).toBeInTheDocument();
  });

  it.each([
    [90, 6, "2 min", true],
    [100, 2, "2 min", false],
    [30, 6, "< 1 min", true],
  ])("a session of %d s billed %d min shows %s, with a billed line: %s", (duration, billed, text, shown) => {
    render(<SessionsSection sessions={[session("s", { duration_s: duration, billed_minutes: billed })]} cases={[]} onCorrected={() => {}} />);
    expect(rowOf("s")).toHaveTextContent(text);
    const billedLine = rowOf("s").querySelector("[data-billed-time]");
    if (shown) expect(billedLine).toHaveTextContent(t("history.billedTime", { time: `${billed} min` }));
    else expect(billedLine).toBeNull();
  });

  it("shows the lines of a multi-type session, the recovered badge, the case or General, and the edited link", () => {
    render(
      <SessionsSection
        sessions={[
          session("multi", {
            close_reason: "recovered",
            case_id: "c1",
            edit_count: 2,
            lines: [line("a", "Consulta"), line("b", "Redacción", { billed_minutes: 90, amount_cents: 18000 }), line("c", "Revisión", { pricing: "flat", amount_cents: 5000 })],
          }),
          session("gone-case", { case_id: "deleted" }),
          session("plain", { revision_type_name_es: null }),
        ]}
        cases={cases}
        onCorrected={() => {}}
      />,
    );
    const multi = rowOf("multi");
    const entries = multi.querySelectorAll("[data-session-line]");
    expect([...entries].map((e) => e.textContent)).toEqual([
      "Consulta · 30 min · $60.00",
      "Redacción · 1 h 30 min · $180.00",
      "Revisión · 30 min · $50.00",
    ]);
    expect(within(multi).getByText(t("history.recovered"))).toHaveAttribute("title", t("history.recoveredHint"));
    expect(multi).toHaveTextContent("#1 Desahucio");
    expect(within(multi).getByRole("button", { name: t("history.edited", { count: 2 }) })).toHaveAttribute(
      "title",
      t("sessionEdit.changeLog"),
    );
    expect(rowOf("gone-case")).toHaveTextContent(t("cases.general"));
    expect(rowOf("plain").querySelector("[data-action='session-changes']")).toBeNull();
    expect(rowOf("plain")).toHaveTextContent("—");
  });

  it("totals each currency in the order it first occurs, joined by +", () => {
    render(
      <SessionsSection
        sessions={[
          session("1", { currency: "EUR", amount_cents: 1000 }),
          session("2", { currency: null, amount_cents: 2000 }),
          session("3", { currency: "EUR", amount_cents: 500 }),
        ]}
        cases={[]}
        onCorrected={() => {}}
      />,
    );
    const total = document.querySelector("[data-sessions-total]")!.querySelectorAll("td")[1];
    expect(total.textContent).toBe(`${formatMoney(1500, "EUR", "es")} + ${formatMoney(2000, "USD", "es")}`);
  });

  it("says there are no sessions when the list is empty", () => {
    render(<SessionsSection sessions={[]} cases={[]} onCorrected={() => {}} />);
    expect(screen.getByText(t("history.none"))).toBeInTheDocument();
  });

  it("opens the correction dialog and, once saved, closes it and asks the tab to reload", async () => {
    answer("edit_session", session("s1", { summary: "x" }));
    const onCorrected = vi.fn();
    render(<SessionsSection sessions={[session("s1")]} cases={[]} onCorrected={onCorrected} />);
    fireEvent.click(within(rowOf("s1")).getByRole("button", { name: t("sessionEdit.edit") }));
    expect(await screen.findByRole("dialog")).toHaveTextContent(t("sessionEdit.title"));
    fireEvent.click(screen.getByRole("button", { name: t("common.save") }));
    await waitFor(() => expect(onCorrected).toHaveBeenCalledTimes(1));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a save still completes and reloads when the dialog was closed while it ran", async () => {
    let finish!: (value: unknown) => void;
    answer("edit_session", () => new Promise((resolve) => (finish = resolve)));
    const onCorrected = vi.fn();
    render(<SessionsSection sessions={[session("s1")]} cases={[]} onCorrected={onCorrected} />);
    fireEvent.click(within(rowOf("s1")).getByRole("button", { name: t("sessionEdit.edit") }));
    fireEvent.click(await screen.findByRole("button", { name: t("common.save") }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(async () => finish(session("s1")));
    expect(onCorrected).toHaveBeenCalledTimes(1);
  });
});

function showEdit(target: Session) {
  const onSaved = vi.fn();
  const onClose = vi.fn();
  render(<SessionEditDialog session={target} onSaved={onSaved} onClose={onClose} />);
  return { onSaved, onClose };
}

const editLine = (key: number) => document.querySelector<HTMLElement>(`[data-edit-line="${key}"]`)!;
const box = (key: number, name: string) => editLine(key).querySelector<HTMLInputElement & HTMLSelectElement>(`[data-field="${name}"]`)!;
const edits = () => calls.filter((c) => c.command === "edit_session").map((c) => c.args);

describe("correction dialog", () => {
  it("suggests the price from the stored rate when a time box is left; a typed price stays until then", async () => {
    showEdit(session("s1", { lines: [line("consultation", "Consulta", { rate_cents: 12000, billed_minutes: 60, amount_cents: 12000 })] }));
    await waitFor(() => expect(calls.some((c) => c.command === "session_revisions")).toBe(true));
    expect(box(0, "hours")).toHaveValue("1");
    expect(box(0, "minutes")).toHaveValue("0");
    expect(box(0, "amount")).toHaveValue("120.00");
    // the stored rate (120/h), not the type's current one (150/h)
    expect(editLine(0).querySelector("[data-line-rate]")!.textContent).toBe(
      t("sessionEdit.rateHourly", { rate: formatMoney(12000, "USD", "es") }),
    );
    fireEvent.change(box(0, "minutes"), { target: { value: "3x0" } });
    expect(box(0, "minutes")).toHaveValue("30");
    expect(box(0, "amount")).toHaveValue("120.00");
    fireEvent.blur(box(0, "minutes"));
    expect(box(0, "amount")).toHaveValue("180.00");
    fireEvent.change(box(0, "amount"), { target: { value: "150" } });
    expect(editLine(0).querySelector("[data-action='recalculate']")).not.toBeNull();
    fireEvent.click(editLine(0).querySelector<HTMLButtonElement>("[data-action='recalculate']")!);
    expect(box(0, "amount")).toHaveValue("180.00");
    expect(editLine(0).querySelector("[data-action='recalculate']")).toBeNull();
  });

  it("keeps a flat line's rate as its suggestion whatever the time", async () => {
    showEdit(session("s1", { lines: [line("review", "Revisión", { pricing: "flat", rate_cents: 5000, amount_cents: 4000 })] }));
    await waitFor(() => expect(box(0, "type").options.length).toBeGreaterThan(1));
    fireEvent.change(box(0, "hours"), { target: { value: "7" } });
    fireEvent.blur(box(0, "hours"));
    expect(box(0, "amount")).toHaveValue("50.00");
  });

  it("choosing another type prices the line with that type's current rate", async () => {
    showEdit(session("s1", { lines: [line("consultation", "Consulta", { billed_minutes: 60, amount_cents: 12000 })] }));
    await waitFor(() => expect(box(0, "type").options.length).toBeGreaterThan(1));
    fireEvent.change(box(0, "type"), { target: { value: "drafting" } });
    expect(box(0, "amount")).toHaveValue("120.00");
    fireEvent.change(box(0, "type"), { target: { value: "review" } });
    expect(box(0, "amount")).toHaveValue("50.00");
  });

  it("offers active types and the session's own, never one another line uses", async () => {
    showEdit(session("s1", { lines: [line("old", "Antiguo"), line("drafting", "Redacción")] }));
    await waitFor(() => expect(box(0, "type").options.length).toBeGreaterThan(1));
    const names = (key: number) => [...box(key, "type").options].map((o) => o.value);
    expect(names(0)).toEqual(["consultation", "review", "old"]);
    expect(names(1)).toEqual(["consultation", "drafting", "review"]);
  });

  it("adds the first unused active type at 0 min, up to eight lines, and removes lines down to one", async () => {
    const many = Array.from({ length: 7 }, (_, i) => ({ ...types[1], id: `t${i}`, sort_order: 10 + i }));
    answer("list_revision_types", [...types, ...many]);
    showEdit(session("s1"));
    await waitFor(() => expect(document.querySelector<HTMLButtonElement>("[data-action='add-line']")).toBeEnabled());
    expect(editLine(0).querySelector("[data-action='remove-line']")).toBeNull();
    const add = document.querySelector<HTMLButtonElement>("[data-action='add-line']")!;
    fireEvent.click(add);
    expect(box(1, "type")).toHaveValue("drafting");
    expect(box(1, "hours")).toHaveValue("0");
    expect(box(1, "amount")).toHaveValue("0.00");
    fireEvent.click(add);
    // a flat type at 0 minutes suggests its full rate
    expect(box(2, "type")).toHaveValue("review");
    expect(box(2, "amount")).toHaveValue("50.00");
    expect(document.querySelector("[data-edit-total]")).toHaveTextContent(
      t("sessionEdit.total", { time: "30 min", amount: formatMoney(11000, "USD", "es") }),
    );
    for (let i = 0; i < 5; i += 1) fireEvent.click(add);
    expect(document.querySelectorAll("[data-edit-line]")).toHaveLength(8);
    expect(add).toBeDisabled();
    fireEvent.click(editLine(1).querySelector<HTMLButtonElement>("[data-action='remove-line']")!);
    expect(add).toBeEnabled();
  });

  it("with every active type in use the add button is disabled", async () => {
    answer("list_revision_types", [types[0]]);
    showEdit(session("s1"));
    await waitFor(() => expect(box(0, "type").options.length).toBe(1));
    expect(document.querySelector("[data-action='add-line']")).toBeDisabled();
  });

  it("refuses more than 100000 minutes or an unreadable price and sends nothing", async () => {
    showEdit(session("s1"));
    fireEvent.change(box(0, "hours"), { target: { value: "1666" } });
    fireEvent.change(box(0, "minutes"), { target: { value: "41" } });
    fireEvent.click(screen.getByRole("button", { name: t("common.save") }));
    expect(screen.getByRole("alert")).toHaveTextContent(t("sessionEdit.invalid"));
    fireEvent.change(box(0, "minutes"), { target: { value: "40" } });
    fireEvent.change(box(0, "amount"), { target: { value: "abc" } });
    fireEvent.click(screen.getByRole("button", { name: t("common.save") }));
    expect(edits()).toEqual([]);
  });

  it("sends the lines in display order with the trimmed description and reason", async () => {
    answer("edit_session", session("s1"));
    const { onSaved } = showEdit(session("s1", { summary: "Llamada" }));
    await waitFor(() => expect(document.querySelector<HTMLButtonElement>("[data-action='add-line']")).toBeEnabled());
    fireEvent.click(document.querySelector<HTMLButtonElement>("[data-action='add-line']")!);
    fireEvent.change(box(1, "minutes"), { target: { value: "15" } });
    fireEvent.blur(box(1, "minutes"));
    fireEvent.change(screen.getByRole("textbox", { name: t("sessionEdit.summary") }), { target: { value: "  " } });
    fireEvent.change(screen.getByRole("textbox", { name: t("sessionEdit.reason") }), { target: { value: " olvido " } });
    fireEvent.click(screen.getByRole("button", { name: t("common.save") }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(edits()).toEqual([
      {
        sessionId: "s1",
        edit: {
          lines: [
            { revision_type_id: "consultation", billed_minutes: 30, amount_cents: 6000 },
            { revision_type_id: "drafting", billed_minutes: 15, amount_cents: 3000 },
          ],
          summary: null,
          reason: "olvido",
        },
      },
    ]);
  });

  it("a refused correction shows the error and keeps the edits", async () => {
    answer("edit_session", () => {
      throw commandError("validation", { detail: "a type of work was chosen twice" });
    });
    showEdit(session("s1"));
    fireEvent.change(box(0, "amount"), { target: { value: "99" } });
    fireEvent.click(screen.getByRole("button", { name: t("common.save") }));
    expect(await screen.findByRole("alert")).toHaveTextContent("(a type of work was chosen twice)");
    expect(box(0, "amount")).toHaveValue("99");
    expect(screen.getByRole("button", { name: t("common.save") })).toBeEnabled();
  });

  it("when its reads fail shows the error, offers no other types and keeps the line's type", async () => {
    fail("list_revision_types", "database");
    showEdit(session("s1"));
    expect(await screen.findByRole("alert")).toHaveTextContent(t("errors.database"));
    expect([...box(0, "type").options].map((o) => [o.value, o.text])).toEqual([["consultation", "Consulta"]]);
    expect(screen.getByText(t("sessionEdit.noChanges"))).toBeInTheDocument();
  });

  it("shows the change log with a line entry for a changed second line, struck old value and reason", async () => {
    const before = { amount_cents: 12000, billed_minutes: 60, summary: null, lines: [line("a", "Consulta"), line("b", "Redacción")] };
    const after = { ...before, amount_cents: 10000, lines: [line("a", "Consulta"), line("b", "Redacción", { amount_cents: 4000 })] };
    const revisions: SessionRevision[] = [{ id: "r1", edited_at: "2025-05-02T09:00:00Z", before, after, reason: "descuento" }];
    answer("session_revisions", revisions);
    await act(() => i18n.changeLanguage("en"));
    showEdit(session("s1"));
    await waitFor(() => expect(document.querySelector('[data-revision="r1"]')).not.toBeNull());
    const entry = document.querySelector<HTMLElement>('[data-revision="r1"]')!;
    const changes = [...entry.querySelectorAll("[data-change]")].map((e) => e.textContent);
    expect(changes).toEqual(["Price: $120.00 → $100.00", "· Redacción (en): $60.00 → $40.00"]);
    expect(entry.querySelector("s")).toHaveTextContent("$120.00");
    expect(entry).toHaveTextContent("“descuento”");
  });
});

describe("amount dialog", () => {
  const target = session("s1", {
    lines: [
      line("consultation", "Consulta", { billed_minutes: 90, amount_cents: 18000 }),
      line("review", "Revisión", { pricing: "flat", rate_cents: 5000, amount_cents: 5000 }),
    ],
  });

  function showAmounts() {
    const onSaved = vi.fn();
    const onClose = vi.fn();
    render(<AmountEditDialog sessionId="s1" archiveId="a1" clientName="Pérez" onSaved={onSaved} onClose={onClose} />);
    return { onSaved, onClose };
  }

  const charged = (name: string) => screen.getByRole("textbox", { name: `${t("amountEdit.charged")}: ${name}` });

  it("opens with focus on the first amount once the lines have come, not on the reason", async () => {
    answer("list_sessions", [target]);
    showAmounts();
    expect(await screen.findByText(/Pérez ·/)).toBeInTheDocument();
    // The focus moves in an effect after the lines are drawn, which a loaded machine may run
    // after the text is found.
    await waitFor(() => expect(charged("Consulta")).toHaveFocus());
  });

  it("shows each line at its rate, offers the rate when the charge differs, and sends the amounts in line order", async () => {
    answer("list_sessions", [session("other"), target]);
    answer("set_session_amounts", target);
    const { onSaved } = showAmounts();
    expect(await screen.findByText(/Pérez ·/)).toBeInTheDocument();
    expect(charged("Consulta")).toHaveValue("180.00");
    fireEvent.change(charged("Consulta"), { target: { value: "150" } });
    const first = document.querySelector<HTMLElement>('[data-amount-line="0"]')!;
    fireEvent.click(within(first).getByRole("button", { name: t("amountEdit.useRate") }));
    expect(charged("Consulta")).toHaveValue("180.00");
    fireEvent.change(charged("Revisión"), { target: { value: "40,5" } });
    fireEvent.change(screen.getByRole("textbox", { name: t("sessionEdit.reason") }), { target: { value: " acuerdo " } });
    fireEvent.click(screen.getByRole("button", { name: t("common.save") }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(calls.find((c) => c.command === "set_session_amounts")?.args).toEqual({
      sessionId: "s1",
      amountsCents: [18000, 4050],
      reason: "acuerdo",
    });
  });

  it("Enter in the reason saves the amounts", async () => {
    answer("list_sessions", [target]);
    answer("set_session_amounts", target);
    const { onSaved } = showAmounts();
    await screen.findByText(/Pérez ·/);
    fireEvent.change(charged("Consulta"), { target: { value: "150" } });
    const reason = screen.getByRole("textbox", { name: t("sessionEdit.reason") });
    fireEvent.change(reason, { target: { value: "acuerdo" } });
    fireEvent.keyDown(reason, { key: "Enter" });
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(calls.filter((c) => c.command === "set_session_amounts").map((c) => c.args.reason)).toEqual(["acuerdo"]);
  });

  it("marks an unreadable charge and sends nothing", async () => {
    answer("list_sessions", [target]);
    showAmounts();
    const box = await screen.findByRole("textbox", { name: `${t("amountEdit.charged")}: Consulta` });
    fireEvent.change(box, { target: { value: "abc" } });
    expect(box).toHaveAttribute("aria-invalid", "true");
    fireEvent.click(screen.getByRole("button", { name: t("common.save") }));
    expect(screen.getByRole("alert")).toHaveTextContent(t("sessionEdit.invalid"));
    expect(calls.some((c) => c.command === "set_session_amounts")).toBe(false);
  });

  it("for a session not in its archive's list shows no table and cannot save", async () => {
    answer("list_sessions", [session("other")]);
    showAmounts();
    await waitFor(() => expect(calls.some((c) => c.command === "list_sessions")).toBe(true));
    expect(await screen.findByText(t("sessionEdit.noChanges"))).toBeInTheDocument();
    expect(document.querySelector("[data-amount-table]")).toBeNull();
    expect(screen.getByRole("button", { name: t("common.save") })).toBeDisabled();
  });
});

describe("unsaved corrections", () => {
  const cancel = () => screen.getByRole("button", { name: t("common.cancel") });

  it.each(closeWays(cancel))("the correction dialog asks before %s drops a change", async (_how, close) => {
    const { onClose } = showEdit(session("s1"));
    await waitFor(() => expect(calls.some((c) => c.command === "session_revisions")).toBe(true));
    expectClosedAtOnce(close, onClose);
    for (const [field, value] of [["amount", "70.00"], ["minutes", "45"], ["summary", "Llamada"], ["reason", "error"]]) {
      const target = field === "summary" || field === "reason" ? document.querySelector(`[data-field="${field}"]`)! : box(0, field);
      const before = (target as HTMLInputElement).value;
      fireEvent.change(target, { target: { value } });
      expectAskedBeforeDiscard(close, onClose);
      // Put back as it was, nothing is lost.
      fireEvent.change(target, { target: { value: before } });
      expectClosedAtOnce(close, onClose);
    }
  });

  it("a line added or removed is a change", async () => {
    const { onClose } = showEdit(session("s1"));
    await waitFor(() => expect(screen.getByRole("button", { name: t("sessionEdit.addType") })).toBeEnabled());
    fireEvent.click(screen.getByRole("button", { name: t("sessionEdit.addType") }));
    expectAskedBeforeDiscard(() => fireEvent.keyDown(window, { key: "Escape" }), onClose);
  });

  it.each(closeWays(cancel))("the amount dialog asks before %s drops a changed charge or a reason", async (_how, close) => {
    answer("list_sessions", [session("s1")]);
    const onClose = vi.fn();
    render(<AmountEditDialog sessionId="s1" archiveId="a1" clientName="Pérez" onSaved={vi.fn()} onClose={onClose} />);
    const charged = await screen.findByRole("textbox", { name: `${t("amountEdit.charged")}: Consulta` });
    expectClosedAtOnce(close, onClose);
    fireEvent.change(charged, { target: { value: "50" } });
    expectAskedBeforeDiscard(close, onClose);
    fireEvent.change(charged, { target: { value: "60.00" } });
    expectClosedAtOnce(close, onClose);
    fireEvent.change(screen.getByRole("textbox", { name: t("sessionEdit.reason") }), { target: { value: "acuerdo" } });
    expectAskedBeforeDiscard(close, onClose);
  });
});

describe("corrections in a window that can save no more", () => {
  const place = { key: "takenFolder.sessionEdit", values: { when: formatDateTime("2025-05-01T10:00:00Z", "es") } };

  // Whatever makes a way out ask is listed: the minutes and price of a line too, with its type.
  it("the correction dialog gives the lines, description and reason typed, not a description as stored", async () => {
    showEdit(session("s1", { summary: "Consulta inicial" }));
    await waitFor(() => expect(calls.some((c) => c.command === "session_revisions")).toBe(true));
    expect(typedWork()).toEqual([]);
    fireEvent.change(box(0, "minutes"), { target: { value: "45" } });
    const lineText = () =>
      `Consulta: ${t("sessionEdit.time")} ${box(0, "hours").value} h 45 min; ${t("sessionEdit.amount")} ${box(0, "amount").value}`;
    expect(typedWork()).toEqual([{ place, text: lineText() }]);
    fireEvent.change(document.querySelector('[data-field="reason"]')!, { target: { value: "se cobró de más" } });
    expect(typedWork()).toEqual([{ place, text: `${lineText()}\n${t("sessionEdit.reason")}: se cobró de más` }]);
    fireEvent.change(document.querySelector('[data-field="summary"]')!, { target: { value: "Consulta y llamada" } });
    expect(typedWork()).toEqual([
      { place, text: `${lineText()}\n${t("sessionEdit.summary")}: Consulta y llamada\n${t("sessionEdit.reason")}: se cobró de más` },
    ]);
  });

  it("the correction dialog over a client names the client", async () => {
    render(
      <KeptDraftsScope drafts={new Map()} place={ofClient("Ana Pérez")}>
        <SessionEditDialog session={session("s1")} onSaved={vi.fn()} onClose={vi.fn()} />
      </KeptDraftsScope>,
    );
    await waitFor(() => expect(calls.some((c) => c.command === "session_revisions")).toBe(true));
    fireEvent.change(document.querySelector('[data-field="reason"]')!, { target: { value: "acuerdo" } });
    expect(typedWork()).toEqual([
      { place: { key: "takenFolder.inClient", values: { what: place, client: "Ana Pérez" } }, text: `${t("sessionEdit.reason")}: acuerdo` },
    ]);
  });

  it("the amount dialog gives the charges and reason typed", async () => {
    answer("list_sessions", [session("s1")]);
    render(<AmountEditDialog sessionId="s1" archiveId="a1" clientName="Pérez" onSaved={vi.fn()} onClose={vi.fn()} />);
    const charged = await screen.findByRole("textbox", { name: `${t("amountEdit.charged")}: Consulta` });
    fireEvent.change(charged, { target: { value: "50" } });
    expect(typedWork()).toEqual([{ place, text: `Consulta: ${t("sessionEdit.amount")} 50` }]);
    fireEvent.change(charged, { target: { value: "60.00" } });
    fireEvent.change(screen.getByRole("textbox", { name: t("sessionEdit.reason") }), { target: { value: "acuerdo" } });
    expect(typedWork()).toEqual([{ place, text: `${t("sessionEdit.reason")}: acuerdo` }]);
  });
});
