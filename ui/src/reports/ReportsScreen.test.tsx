import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { answer, calls, commandError, resetFakeBridge } from "../app/testing/fakeBridge";
import { announceMerged } from "../frame/merged";
import i18n from "../i18n";
import { ReportsScreen } from "./ReportsScreen";
import type { Figure } from "../api/types";
import type { ReportAnswer, ReportRow } from "./types";

const t = (key: string, values?: Record<string, unknown>) => i18n.t(key, values);

const types = [
  { id: "consultation", name_es: "Consulta", name_en: "Consultation", pricing: "hourly", rate_cents: 10000, sort_order: 1, active: true },
  { id: "drafting", name_es: "Redacción", name_en: "Drafting", pricing: "hourly", rate_cents: 12000, sort_order: 2, active: true },
  { id: "old", name_es: "Antiguo", name_en: "Old", pricing: "flat", rate_cents: 1000, sort_order: 3, active: false },
];

function row(id: string, patch: Partial<ReportRow> = {}): ReportRow {
  return {
    session_id: id,
    archive_id: "A",
    archive_name: "Ana Ruiz",
    case_id: null,
    case_number: null,
    case_title: null,
    opened_at: "2026-03-02T10:00:00Z",
    duration_s: 3600,
    billed_minutes: 60,
    revision_type_id: "consultation",
    revision_type_name_es: "Consulta",
    revision_type_name_en: "Consultation",
    pricing: "hourly",
    rate_cents: 10000,
    amount_cents: 12000,
    currency: "USD",
    summary: "Llamada",
    recovered: false,
    lines: [
      { revision_type_id: "consultation", revision_type_name_es: "Consulta", revision_type_name_en: "Consultation", pricing: "hourly", rate_cents: 10000, billed_minutes: 60, amount_cents: 12000 },
    ],
    rate_amount_cents: 12000,
    edit_count: 0,
    ...patch,
  };
}

const group = (key: string, label: string, amounts: Record<string, Figure>) => ({
  key, label_es: label, label_en: label, sessions: 1, duration_s: 3600, billed_minutes: 60, amounts,
});

const march: ReportAnswer = {
  rows: [
    row("s1", { amount_cents: 15000, edit_count: 1, case_number: 3, case_title: "Divorcio" }),
    row("s2", { archive_id: "B", archive_name: "Bravo LLC", currency: "EUR", recovered: true, amount_cents: 9000, rate_amount_cents: 9000 }),
  ],
  by_archive: [group("A", "Ana Ruiz", { USD: 15000 }), group("B", "Bravo LLC", { EUR: 9000 })],
  by_type: [],
  total: { ...group("total", "Total", { EUR: 9000, USD: 15000 }), sessions: 2, duration_s: 7200, billed_minutes: 120 },
  changes: [
    {
      session_id: "s1", archive_name: "Ana Ruiz", opened_at: "2026-03-02T10:00:00Z", currency: "USD",
      revision: { id: "r1", edited_at: "2026-03-03T09:00:00Z", before: { amount_cents: 12000 }, after: { amount_cents: 15000 }, reason: "urgente" },
    },
  ],
  offset: 0,
  adjusted: { sessions: 1, differences: { USD: 3000 } },
};

const empty: ReportAnswer = { rows: [], by_archive: [], by_type: [], total: { ...group("total", "Total", {}), sessions: 0, duration_s: 0, billed_minutes: 0 }, changes: [],
  offset: 0, adjusted: { sessions: 0, differences: {} } };

const reportCalls = () => calls.filter((c) => c.command === "report").map((c) => c.args.filter as Record<string, unknown>);
const pageCalls = () => calls.filter((c) => c.command === "report").map((c) => c.args.page as { offset: number; limit: number });

/** A closed session as list_sessions answers it, for the amount dialog. */
function session(id: string) {
  return {
    id, archive_id: "A", opened_at: "2026-03-02T10:00:00Z", last_heartbeat_at: "2026-03-02T10:00:00Z",
    closed_at: "2026-03-02T11:00:00Z", close_reason: "user", revision_type_id: "consultation",
    revision_type_name_es: "Consulta", revision_type_name_en: "Consultation", pricing: "hourly", rate_cents: 10000,
    currency: "USD", duration_s: 3600, billed_minutes: 60, amount_cents: 12000, summary: null, case_id: null,
    edit_count: 0, lines: march.rows[0].lines,
  };
}

/** A report of `count` sessions of which the backend answers the page asked for. */
function pagedReport(count: number) {
  return (args: Record<string, unknown>): ReportAnswer => {
    const { offset, limit } = args.page as { offset: number; limit: number };
    const rows: ReportRow[] = [];
    for (let i = offset; i < Math.min(count, offset + limit); i++) rows.push(row(`s${i}`));
    return {
      ...march,
      rows,
      offset,
      total: { ...march.total, sessions: count, amounts: { USD: 12000 * count } },
      adjusted: { sessions: 3, differences: { EUR: -500, USD: 2500 } },
    };
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2026, 2, 15, 12, 0));
  resetFakeBridge();
  answer("list_revision_types", types);
  answer("report", march);
  answer("list_cases", [{ id: "c3", archive_id: "A", number: 3, title: "Divorcio" }]);
  answer("list_archives", [{ id: "A", kind: "person", display_name: "Ana Ruiz", reference: null }, { id: "B", kind: "entity", display_name: "Bravo LLC", reference: null }]);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("reports screen", () => {
  it("asks for this month for everything and shows the cards, clients, sessions and change log", async () => {
    render(<ReportsScreen />);
    await screen.findByText("Ana Ruiz", { selector: "[data-report-row] td" });
    expect(reportCalls()).toEqual([
      { from: "2026-03-01T00:00:00.000Z", to: "2026-04-01T00:00:00.000Z", archive_id: null, case_id: null, revision_type_ids: [] },
    ]);
    expect(calls.find((c) => c.command === "list_revision_types")?.args).toEqual({ includeInactive: true });
    const total = document.querySelector("[data-card='totalBilled']")!;
    expect(total.textContent).toContain(" + ");
    expect(document.querySelector("[data-card='sessions']")).toHaveTextContent("2");
    expect(document.querySelectorAll("[data-client-row]")).toHaveLength(2);
    const s1 = document.querySelector<HTMLElement>("[data-report-row='s1']")!;
    expect(s1).toHaveTextContent("#3 Divorcio");
    expect(s1.querySelector("[data-by-rates]")).toHaveTextContent(/120[.,]00/);
    expect(within(s1).getByRole("button", { name: t("history.edited", { count: 1 }) })).toBeInTheDocument();
    const s2 = document.querySelector<HTMLElement>("[data-report-row='s2']")!;
    expect(s2).toHaveTextContent(t("history.recovered"));
    expect(s2).toHaveTextContent(t("cases.general"));
    expect(document.querySelector("[data-adjusted-summary]")!.textContent).toMatch(/^1 sesión .*: \+\$?30[.,]00/);
    expect(document.querySelector("[data-change-row='r1']")).toHaveTextContent("urgente");
    expect(screen.getByRole("heading", { name: `${t("reports.changes")} (1)` })).toBeInTheDocument();
  });

  // Pages of 200 rows take a while to draw on a loaded machine: these two get a wide limit.
  it("pages through a long report with its totals, groups and change log whole on every page", { timeout: 120_000 }, async () => {
    answer("report", pagedReport(450));
    render(<ReportsScreen />);
    await waitFor(() => expect(document.querySelectorAll("[data-report-row]")).toHaveLength(200));
    expect(pageCalls()).toEqual([{ offset: 0, limit: 200 }]);
    const range = () => document.querySelector("[data-page-range]")!.textContent;
    const previous = () => document.querySelector<HTMLButtonElement>("[data-page='previous']")!;
    const next = () => document.querySelector<HTMLButtonElement>("[data-page='next']")!;
    expect(range()).toBe("1–200 de 450");
    expect(previous()).toBeDisabled();
    // The summary counts the whole report's adjusted rows, not this page's (none here).
    expect(document.querySelector("[data-adjusted-summary]")!.textContent).toMatch(/^3 sesiones con importe distinto de la tarifa: −EUR\s5\.00 \+ \+\$25\.00$/);

    fireEvent.click(next());
    await waitFor(() => expect(range()).toBe("201–400 de 450"));
    expect(document.querySelector("[data-report-row='s200']")).toBeInTheDocument();
    expect(document.querySelector("[data-report-row='s0']")).toBeNull();
    fireEvent.click(next());
    await waitFor(() => expect(range()).toBe("401–450 de 450"));
    expect(document.querySelectorAll("[data-report-row]")).toHaveLength(50);
    expect(next()).toBeDisabled();
    expect(document.querySelector("[data-card='sessions']")).toHaveTextContent("450");
    expect(pageCalls().map((p) => p.offset)).toEqual([0, 200, 400]);
    // Every page was asked for the same filter.
    expect(new Set(reportCalls().map((f) => JSON.stringify(f))).size).toBe(1);

    fireEvent.click(previous());
    await waitFor(() => expect(range()).toBe("201–400 de 450"));
    // Another filter starts again at its first page.
    fireEvent.click(document.querySelector("[data-preset='last_month']")!);
    await waitFor(() => expect(reportCalls().at(-1)!.from).toBe("2026-02-01T00:00:00.000Z"));
    expect(pageCalls().at(-1)).toEqual({ offset: 0, limit: 200 });
    await waitFor(() => expect(range()).toBe("1–200 de 450"));
  });

  it("shows no pager for a report of one page, and the last page when a page is past the end", { timeout: 120_000 }, async () => {
    answer("report", pagedReport(200));
    const { unmount } = render(<ReportsScreen />);
    await waitFor(() => expect(document.querySelectorAll("[data-report-row]")).toHaveLength(200));
    expect(document.querySelector("[data-report-pager]")).toBeNull();
    unmount();
    const earlier = pageCalls().length;

    // The lawyer is on the third page of 450 rows; a correction saved there leaves 300 rows
    // (as if sessions had been removed meanwhile): the report comes back at its last page.
    let count = 450;
    answer("report", (args: Record<string, unknown>) => pagedReport(count)(args));
    answer("list_sessions", [session("s400")]);
    answer("session_revisions", []);
    answer("set_session_amounts", {});
    render(<ReportsScreen />);
    await waitFor(() => expect(document.querySelector("[data-page-range]")).toHaveTextContent("1–200 de 450"));
    fireEvent.click(document.querySelector("[data-page='next']")!);
    await waitFor(() => expect(document.querySelector("[data-page-range]")).toHaveTextContent("201–400 de 450"));
    fireEvent.click(document.querySelector("[data-page='next']")!);
    await waitFor(() => expect(document.querySelector("[data-page-range]")).toHaveTextContent("401–450 de 450"));
    count = 300;
    fireEvent.click(document.querySelector("[data-edit-amount='s400']")!);
    await screen.findByText(/Ana Ruiz ·/);
    fireEvent.click(screen.getByRole("button", { name: t("common.save") }));
    await screen.findByText(t("reports.amountSaved"));
    await waitFor(() => expect(document.querySelector("[data-page-range]")).toHaveTextContent("201–300 de 300"));
    expect(pageCalls().slice(earlier).map((p) => p.offset)).toEqual([0, 200, 400, 400, 200]);
  });

  it("shows worked time rounded up to whole minutes, as the report files do", async () => {
    // 6 min 20 s and 40 s: the files write 7 min and 1 min, and 8 min for the 7 min 01 s worked in all
    const [s1, s2] = march.rows;
    answer("report", {
      ...march,
      rows: [{ ...s1, duration_s: 380 }, { ...s2, duration_s: 41 }],
      total: { ...march.total, duration_s: 421 },
    });
    render(<ReportsScreen />);
    await screen.findByText("Ana Ruiz", { selector: "[data-report-row] td" });
    expect(document.querySelector("[data-card='timeWorked']")).toHaveTextContent("8 min");
    expect(document.querySelector("[data-report-row='s1']")).toHaveTextContent("7 min");
    expect(document.querySelector("[data-report-row='s2']")).toHaveTextContent("1 min");
    expect(document.querySelector("[data-report-row='s2']")).not.toHaveTextContent("< 1 min");
  });

  it("shows a sum beyond the backend's range and a damaged value as such, never as a number", async () => {
    const [s1, s2] = march.rows;
    answer("report", {
      ...march,
      rows: [
        { ...s1, amount_cents: "overflow", rate_amount_cents: "overflow", duration_s: "damaged", case_number: "damaged" },
        { ...s2, amount_cents: "damaged", opened_at: "\uFFFD" },
      ],
      by_archive: [group("A", "Ana Ruiz", { USD: "overflow" }), group("B", "Bravo LLC", { EUR: "damaged" })],
      total: { ...march.total, amounts: { EUR: "damaged", USD: "overflow" }, billed_minutes: "overflow" },
      adjusted: { sessions: 1, differences: { USD: "overflow" } },
    });
    render(<ReportsScreen />);
    await screen.findByText("Ana Ruiz", { selector: "[data-report-row] td" });
    expect(document.querySelector("[data-card='totalBilled']")).toHaveTextContent("\uFFFD + desbordamiento");
    expect(document.querySelector("[data-card='timeBilled']")).toHaveTextContent("desbordamiento");
    expect(document.querySelector("[data-report-row='s1'] [data-amount]")).toHaveTextContent("desbordamiento");
    expect(document.querySelector("[data-report-row='s1']")).toHaveTextContent("#\uFFFD");
    expect(document.querySelector("[data-report-row='s1'] [data-by-rates]")).toBeNull();
    expect(document.querySelector("[data-report-row='s2'] [data-amount]")).toHaveTextContent("\uFFFD");
    expect(document.querySelector("[data-client-row='A']")).toHaveTextContent("desbordamiento");
    expect(document.querySelector("[data-adjusted-summary]")).toHaveTextContent("desbordamiento");
    expect(document.querySelector("[data-report-row='s2'] td")).toHaveTextContent("\uFFFD");
    expect(document.body.textContent).not.toMatch(/NaN|overflow|damaged|Invalid Date/);
  });

  it("sends the types in the order they were ticked and names them in the order of the list", async () => {
    render(<ReportsScreen />);
    await screen.findAllByText("Ana Ruiz");
    fireEvent.click(document.querySelector("[data-check='type-drafting']")!);
    fireEvent.click(document.querySelector("[data-check='type-consultation']")!);
    await waitFor(() => expect(reportCalls()).toHaveLength(3));
    expect(reportCalls()[2].revision_type_ids).toEqual(["drafting", "consultation"]);
    expect(document.querySelector("[data-report-subtitle]")!.textContent).toContain("Consulta, Redacción");
    expect(screen.getByText(/Antiguo \(inactivo\)/)).toBeInTheDocument();
    fireEvent.click(document.querySelector("[data-check='all-types']")!);
    await waitFor(() => expect(reportCalls().at(-1)!.revision_type_ids).toEqual([]));
  });

  it("narrows to a client from the by-client table and then to its general part", async () => {
    render(<ReportsScreen />);
    await screen.findAllByText("Ana Ruiz");
    fireEvent.click(screen.getByRole("button", { name: "Bravo LLC" }));
    await waitFor(() => expect(reportCalls().at(-1)!.archive_id).toBe("B"));
    const caseList = await screen.findByRole("combobox", { name: t("history.case") });
    await waitFor(() => expect(within(caseList).getAllByRole("option")).toHaveLength(3));
    fireEvent.change(caseList, { target: { value: "general" } });
    await waitFor(() => expect(reportCalls().at(-1)!.case_id).toBe("general"));
    expect(document.querySelector("[data-report-clients]")).toBeNull();
  });

  it("reads the same filter again in place after a merge, offering the export once the new answer is shown", async () => {
    render(<ReportsScreen />);
    await screen.findAllByText("Ana Ruiz");
    fireEvent.click(screen.getByRole("button", { name: "Bravo LLC" }));
    const caseList = await screen.findByRole("combobox", { name: t("history.case") });
    await waitFor(() => expect(within(caseList).getAllByRole("option")).toHaveLength(3));
    fireEvent.change(caseList, { target: { value: "c3" } });
    await waitFor(() => expect(reportCalls().at(-1)!.case_id).toBe("c3"));
    await waitFor(() => expect(document.querySelector("[data-export='pdf']")).toBeEnabled());

    // The other computer closed two more sessions in the month.
    let answerNow!: (report: ReportAnswer) => void;
    answer("report", () => new Promise<ReportAnswer>((resolve) => (answerNow = resolve)));
    const asked = reportCalls().length;
    act(() => announceMerged([{ device: "Laptop", changes: 2 }]));
    await waitFor(() => expect(reportCalls()).toHaveLength(asked + 1));
    expect(reportCalls().at(-1)).toEqual(reportCalls()[asked - 1]);
    expect(document.querySelector("[data-export='pdf']")).toBeDisabled();
    await act(async () => answerNow({ ...march, total: { ...march.total, sessions: 4 } }));
    expect(document.querySelector("[data-card='sessions']")).toHaveTextContent("4");
    expect(document.querySelector("[data-export='pdf']")).toBeEnabled();
    expect(caseList).toHaveValue("c3");
  });

  it("shows the answer of the newest filter even when an older one answers later", async () => {
    const pending: Array<(value: ReportAnswer) => void> = [];
    answer("report", () => new Promise<ReportAnswer>((resolve) => pending.push(resolve)));
    render(<ReportsScreen />);
    await waitFor(() => expect(pending).toHaveLength(1));
    fireEvent.click(document.querySelector("[data-preset='last_month']")!);
    await waitFor(() => expect(pending).toHaveLength(2));
    await act(async () => pending[1](empty));
    await act(async () => pending[0](march));
    expect(document.querySelector("[data-report-empty]")).toBeInTheDocument();
    expect(document.querySelector("[data-report-row]")).toBeNull();
    expect(screen.getByRole("button", { name: "⤓ PDF" })).toBeEnabled();
  });

  it("runs the same filter again after an amount is corrected from a row", async () => {
    answer("list_sessions", [
      {
        id: "s1", archive_id: "A", opened_at: "2026-03-02T10:00:00Z", last_heartbeat_at: "2026-03-02T10:00:00Z",
        closed_at: "2026-03-02T11:00:00Z", close_reason: "user", revision_type_id: "consultation",
        revision_type_name_es: "Consulta", revision_type_name_en: "Consultation", pricing: "hourly", rate_cents: 10000,
        currency: "USD", duration_s: 3600, billed_minutes: 60, amount_cents: 15000, summary: null, case_id: null,
        edit_count: 1, lines: march.rows[0].lines,
      },
    ]);
    answer("session_revisions", []);
    answer("set_session_amounts", {});
    render(<ReportsScreen />);
    fireEvent.click(await screen.findByRole("button", { name: t("history.edited", { count: 1 }) }));
    await screen.findByText(/Ana Ruiz ·/);
    fireEvent.click(screen.getByRole("button", { name: t("common.save") }));
    await screen.findByText(t("reports.amountSaved"));
    expect(document.querySelector("[data-amount-dialog]")).toBeNull();
    // the report runs again from an effect of the render that shows the message: wait for it
    await waitFor(() => expect(reportCalls()).toHaveLength(2));
    expect(reportCalls()[1]).toEqual(reportCalls()[0]);
  });

  it("shows the bad-range alert and asks nothing for a reversed or cleared custom period", async () => {
    render(<ReportsScreen />);
    await screen.findAllByText("Ana Ruiz");
    fireEvent.click(document.querySelector("[data-preset='custom']")!);
    fireEvent.change(screen.getByLabelText(t("reports.to")), { target: { value: "2026-02-01" } });
    expect(screen.getByText(t("reports.badRange"))).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText(t("reports.to")), { target: { value: "" } });
    expect(screen.getByText(t("reports.badRange"))).toBeInTheDocument();
    expect(reportCalls()).toHaveLength(1) /* the custom dates default to this month: same instants */;
    expect(screen.getAllByText("Ana Ruiz").length).toBeGreaterThan(0);
  });

  it("exports the shown filter and reports the path, nothing on cancel, the error on failure", async () => {
    render(<ReportsScreen />);
    fireEvent.click(document.querySelector("[data-preset='custom']")!);
    fireEvent.change(screen.getByLabelText(t("reports.from")), { target: { value: "2024-05-01" } });
    fireEvent.change(screen.getByLabelText(t("reports.to")), { target: { value: "2024-05-31" } });
    await waitFor(() => expect(reportCalls().at(-1)!.from).toBe("2024-05-01T00:00:00.000Z"));
    await waitFor(() => expect(screen.getByRole("button", { name: "⤓ PDF" })).toBeEnabled());

    answer("export_report", "/home/ana/Informe-2024-05-01.pdf");
    fireEvent.click(screen.getByRole("button", { name: "⤓ PDF" }));
    await screen.findByText(t("documents.exported", { path: "/home/ana/Informe-2024-05-01.pdf" }));
    const req = calls.find((c) => c.command === "export_report")!.args.req as Record<string, unknown>;
    expect(Object.keys(req)).toEqual(["filter", "csv", "lang", "title", "subtitle", "file_name"]);
    expect(req.csv).toBe(false);
    expect(req.lang).toBe("es");
    expect(req.file_name).toBe("Informe-2024-05-01.pdf");
    expect(req.filter).toEqual(reportCalls().at(-1));
    expect(req.subtitle).toBe(document.querySelector("[data-report-subtitle]")!.textContent);

    answer("export_report", { path: "/home/ana/Informe.pdf", undrawn: ["\u0378", "\u{10FFFD}"], undrawn_count: 2 });
    fireEvent.click(screen.getByRole("button", { name: "⤓ PDF" }));
    await screen.findByText(
      `${t("documents.exported", { path: "/home/ana/Informe.pdf" })} ` +
        t("documents.undrawn", { count: 2, chars: "\u0378 (U+0378), \u{10FFFD} (U+10FFFD)" }),
    );

    answer("export_report", null);
    fireEvent.click(screen.getByRole("button", { name: "⤓ CSV (Excel)" }));
    await waitFor(() => expect(screen.queryByRole("status")).toBeNull());
    expect((calls.at(-1)!.args.req as Record<string, unknown>).file_name).toBe("Informe-2024-05-01.csv");

    answer("export_report", () => {
      throw commandError("export");
    });
    fireEvent.click(screen.getByRole("button", { name: "⤓ PDF" }));
    await screen.findByText(t("errors.export"));
  });
});
