import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { closeWays, expectClosedAtOnce } from "../app/testing/discard";
import { answer, calls, commandError, fail, resetFakeBridge } from "../app/testing/fakeBridge";
import { KeptDraftsScope, typedIn, type KeptDrafts } from "../frame/keptDrafts";
import i18n from "../i18n";
import { formatDateTime } from "../format";
import { CloseSessionDialog } from "./CloseSessionDialog";
import type { ClosePreview, RevisionType, SessionToClose } from "./types";

const t = (key: string, values?: Record<string, unknown>) => i18n.t(key, values);

function type(id: string, name: string, pricing: "hourly" | "flat", rate: number): RevisionType {
  return { id, name_es: name, name_en: `${name} (en)`, pricing, rate_cents: rate, sort_order: 1, active: true };
}

function preview(patch: Partial<ClosePreview> = {}): ClosePreview {
  return {
    session_id: "s1",
    ends_at: "2025-05-01T11:00:00Z",
    duration_s: 3540,
    currency: "USD",
    orphaned: false,
    billed_minutes: 60,
    increment_minutes: 6,
    options: [
      { revision_type: type("consultation", "Consulta", "hourly", 12000), charge: { billed_minutes: 60, amount_cents: 12000 } },
      { revision_type: type("drafting", "Redacción", "hourly", 6000), charge: { billed_minutes: 60, amount_cents: 6000 } },
      { revision_type: type("review", "Revisión", "flat", 5000), charge: { billed_minutes: 59, amount_cents: 5000 } },
    ],
    ...patch,
  };
}

const open: SessionToClose = {
  session: { id: "s1", archive_id: "a1", last_heartbeat_at: "2025-05-01T10:59:00Z" },
  archive_name: "Pérez",
  orphaned: false,
};

const closedSession = { id: "s1", closed_at: "2025-05-01T11:00:00Z" };

function leaveCalls() {
  return calls.filter((c) => c.command === "leave_session_unbilled").map((c) => c.args);
}

function closeCalls() {
  return calls.filter((c) => c.command === "close_session").map((c) => c.args);
}

function show(props: Partial<Parameters<typeof CloseSessionDialog>[0]> = {}) {
  const onClosed = vi.fn();
  const onCancel = vi.fn();
  render(<CloseSessionDialog open={open} onClosed={onClosed} onCancel={onCancel} {...props} />);
  return { onClosed, onCancel };
}

const card = (id: string) => document.querySelector<HTMLElement>(`[data-close-option="${id}"]`)!;
const tick = (id: string) => fireEvent.click(within(card(id)).getByRole("checkbox"));
const minutesBox = (name: string) => screen.getByRole("textbox", { name: t("close.minutesFor", { type: name }) });
const closeSelected = () => document.querySelector<HTMLButtonElement>('[data-action="close-selected"]')!;

beforeEach(() => {
  resetFakeBridge();
  answer("list_cases", [
    { id: "c1", number: 1, title: "Desahucio" },
    { id: "c2", number: 2, title: "Cobro" },
  ]);
  answer("close_preview", preview());
  answer("close_session", closedSession);
  answer("current_session", null);
});

describe("close-session dialog", () => {
  it("shows the duration and every option with its billed time and amount", async () => {
    show();
    expect(await screen.findByText(`Pérez · ${t("close.duration", { duration: "59 min" })}`)).toBeInTheDocument();
    expect(card("consultation")).toHaveTextContent("Consulta");
    expect(card("consultation")).toHaveTextContent(t("close.billed", { minutes: "1 h 00 min" }));
    expect(card("review")).toHaveTextContent(t("close.flat"));
    expect(calls.find((c) => c.command === "close_preview")?.args).toEqual({ sessionId: "s1" });
    expect(calls.find((c) => c.command === "list_cases")?.args).toEqual({ archiveId: "a1" });
    expect(screen.getByText(t("close.multiHint"))).toBeInTheDocument();
  });

  it("closes at once with one click on a type, sending only its id, no summary and the default case", async () => {
    const { onClosed } = show({ defaultCaseId: "c2" });
    fireEvent.click(await screen.findByRole("button", { name: /Redacción/ }));
    await waitFor(() => expect(onClosed).toHaveBeenCalledWith(closedSession));
    expect(closeCalls()).toEqual([
      { sessionId: "s1", lines: [{ revision_type_id: "drafting" }], summary: null, caseId: "c2" },
    ]);
  });

  it("offers General and each case as '#number title', and sends the chosen case and the summary as typed", async () => {
    const { onClosed } = show();
    const picker = await screen.findByRole("combobox", { name: t("close.case") });
    expect([...(picker as HTMLSelectElement).options].map((o) => o.text)).toEqual([t("cases.general"), "#1 Desahucio", "#2 Cobro"]);
    expect(picker).toHaveValue("");
    fireEvent.change(picker, { target: { value: "c1" } });
    fireEvent.change(screen.getByRole("textbox", { name: t("close.summary") }), { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: /Consulta/ }));
    await waitFor(() => expect(onClosed).toHaveBeenCalled());
    expect(closeCalls()[0]).toMatchObject({ summary: "   ", caseId: "c1" });
  });

  it("without readable cases shows no picker and bills the default case", async () => {
    fail("list_cases", "database");
    const { onClosed } = show({ defaultCaseId: "c9" });
    fireEvent.click(await screen.findByRole("button", { name: /Consulta/ }));
    await waitFor(() => expect(onClosed).toHaveBeenCalled());
    expect(screen.queryByRole("combobox")).toBeNull();
    expect(closeCalls()[0]).toMatchObject({ caseId: "c9" });
  });

  it("fills one ticked type with its own minutes, then shares the total evenly as more are ticked", async () => {
    const { onClosed } = show();
    await screen.findByText("Consulta");
    tick("review");
    // a flat type's own minutes are not rounded to the increment
    expect(minutesBox("Revisión")).toHaveValue("59");
    expect(screen.getByText(t("close.selectingHint"))).toBeInTheDocument();
    // The other hint keeps its place, unseen, so the cards below do not move.
    expect(screen.getByText(t("close.selectingHint"))).not.toHaveClass("invisible");
    expect(screen.getByText(t("close.multiHint"))).toHaveClass("invisible");
    tick("consultation");
    tick("drafting");
    expect(minutesBox("Revisión")).toHaveValue("24");
    expect(minutesBox("Consulta")).toHaveValue("18");
    expect(minutesBox("Redacción")).toHaveValue("18");
    expect(card("review")).toHaveAttribute("data-selected", "true");
    // 5000 flat + 18 min at 120/h (3600) + 18 min at 60/h (1800)
    expect(closeSelected()).toHaveTextContent(t("close.closeSelected", { count: 3, amount: "$104.00" }));

    // clicking a card while selecting unticks it instead of closing
    fireEvent.click(within(card("drafting")).getByRole("button"));
    expect(minutesBox("Revisión")).toHaveValue("30");
    expect(minutesBox("Consulta")).toHaveValue("30");
    fireEvent.click(closeSelected());
    await waitFor(() => expect(onClosed).toHaveBeenCalled());
    expect(closeCalls()[0].lines).toEqual([
      { revision_type_id: "review", billed_minutes: 30 },
      { revision_type_id: "consultation", billed_minutes: 30 },
    ]);
  });

  it("gives the spare minutes of an uneven increment to the first ticked type", async () => {
    answer("close_preview", preview({ increment_minutes: 7 }));
    show();
    await screen.findByText("Consulta");
    tick("drafting");
    tick("consultation");
    expect(minutesBox("Redacción")).toHaveValue("32");
    expect(minutesBox("Consulta")).toHaveValue("28");
  });

  it("warns when the shares differ from the billable time and still closes with the typed minutes", async () => {
    const { onClosed } = show();
    await screen.findByText("Consulta");
    tick("consultation");
    tick("drafting");
    fireEvent.change(minutesBox("Redacción"), { target: { value: "4a5" } });
    expect(minutesBox("Redacción")).toHaveValue("45");
    expect(document.querySelector("[data-split-mismatch]")).toHaveTextContent(
      t("close.splitMismatch", { shared: "1 h 15 min", billable: "1 h 00 min" }),
    );
    fireEvent.click(closeSelected());
    await waitFor(() => expect(onClosed).toHaveBeenCalled());
    expect(closeCalls()[0].lines).toEqual([
      { revision_type_id: "consultation", billed_minutes: 30 },
      { revision_type_id: "drafting", billed_minutes: 45 },
    ]);
  });

  it("steps minutes by the increment and never below zero; an empty or seven-digit box shows — and blocks closing", async () => {
    show();
    await screen.findByText("Consulta");
    tick("consultation");
    const box = minutesBox("Consulta");
    fireEvent.change(box, { target: { value: "3" } });
    fireEvent.click(screen.getByRole("button", { name: t("close.less") }));
    expect(box).toHaveValue("0");
    fireEvent.click(screen.getByRole("button", { name: t("close.more") }));
    expect(box).toHaveValue("6");
    tick("drafting");
    fireEvent.change(minutesBox("Redacción"), { target: { value: "" } });
    const row = document.querySelector('[data-close-line="drafting"]')!;
    expect(row.querySelector("[data-line-amount]")).toHaveTextContent("—");
    expect(closeSelected()).toBeDisabled();
    // the label counts and sums only what is shown: 30 min at 120/h
    expect(closeSelected()).toHaveTextContent(t("close.closeSelected", { count: 2, amount: "$60.00" }));
    fireEvent.change(minutesBox("Redacción"), { target: { value: "1000000" } });
    expect(row.querySelector("[data-line-amount]")).toHaveTextContent("—");
    expect(closeSelected()).toBeDisabled();
  });

  it("steps by one minute when the stored increment is zero or negative", async () => {
    answer("close_preview", preview({ increment_minutes: 0 }));
    show();
    await screen.findByText("Consulta");
    tick("consultation");
    const box = minutesBox("Consulta");
    fireEvent.click(screen.getByRole("button", { name: t("close.more") }));
    expect(box).toHaveValue("61");
    fireEvent.click(screen.getByRole("button", { name: t("close.less") }));
    fireEvent.click(screen.getByRole("button", { name: t("close.less") }));
    expect(box).toHaveValue("59");
  });

  it("clear selection empties the ticks and the boxes", async () => {
    show();
    await screen.findByText("Consulta");
    tick("consultation");
    fireEvent.click(screen.getByRole("button", { name: t("close.clearSelection") }));
    expect(document.querySelector("[data-close-selection]")).toBeNull();
    expect(within(card("consultation")).getByRole("checkbox")).not.toBeChecked();
  });

  it("while a close runs disables every way to start another and cannot be dismissed; a failure keeps the selection", async () => {
    let refuse!: (error: unknown) => void;
    answer("close_session", () => new Promise((_, reject) => (refuse = reject)));
    answer("current_session", { session: { id: "s1" }, archive_name: "Pérez", orphaned: false });
    const { onCancel, onClosed } = show();
    await screen.findByText("Consulta");
    tick("consultation");
    tick("drafting");
    fireEvent.change(minutesBox("Consulta"), { target: { value: "40" } });
    fireEvent.click(closeSelected());
    expect(closeSelected()).toHaveTextContent(t("close.closing"));
    expect(closeSelected()).toBeDisabled();
    expect(within(card("review")).getByRole("checkbox")).toBeDisabled();
    expect(within(card("review")).getByRole("button")).toBeDisabled();
    expect(screen.getByRole("button", { name: t("close.keepWorking") })).toBeDisabled();
    expect(screen.getByRole("button", { name: t("close.clearSelection") })).toBeDisabled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onCancel).not.toHaveBeenCalled();

    await act(async () => refuse(commandError("validation", { detail: "billed time out of range" })));
    expect(await screen.findByRole("alert")).toHaveTextContent(`${t("errors.validation")} (billed time out of range)`);
    expect(minutesBox("Consulta")).toHaveValue("40");
    expect(minutesBox("Redacción")).toHaveValue("30");
    expect(closeSelected()).toBeEnabled();
    expect(onClosed).not.toHaveBeenCalled();
    // Dismissable again.
    expectClosedAtOnce(() => fireEvent.keyDown(window, { key: "Escape" }), onCancel);
  });

  it("shows the one-click close running on the clicked card", async () => {
    answer("close_session", () => new Promise(() => {}));
    show();
    fireEvent.click(await screen.findByRole("button", { name: /Consulta/ }));
    expect(card("consultation").querySelector("[data-option-amount]")).toHaveTextContent(t("close.closing"));
    expect(card("drafting").querySelector("[data-option-amount]")).toHaveTextContent("$60.00");
  });

  it("shows the no-rates note when every rate is 0, every amount reading 0", async () => {
    answer("close_preview", preview({ options: [{ revision_type: type("x", "X", "hourly", 0), charge: { billed_minutes: 60, amount_cents: 0 } }] }));
    show();
    expect(await screen.findByText(t("close.noRates"))).toBeInTheDocument();
    expect(card("x")).toHaveTextContent("$0.00");
    // the editor is only asked for when the note's link is followed
    expect(document.querySelector("[data-rates-dialog]")).toBeNull();
    expect(calls.some((c) => c.command === "list_revision_types")).toBe(false);
  });

  it("the note's link edits the rates over the dialog, and the cards show the new amounts once it closes", async () => {
    const free = type("x", "X", "hourly", 0);
    answer("close_preview", preview({ options: [{ revision_type: free, charge: { billed_minutes: 60, amount_cents: 0 } }] }));
    answer("list_revision_types", [free]);
    answer("get_billing_settings", { currency: "USD", increment_minutes: 6 });
    answer("save_revision_type", ({ input }: Record<string, unknown>) => input);
    const { onClosed, onCancel } = show();
    fireEvent.click(await screen.findByRole("button", { name: t("close.setRates") }));
    const rates = document.querySelector<HTMLElement>("[data-rates-dialog]")!;
    // over the close dialog, which stays below it
    expect(rates.closest('[role="dialog"]')!.parentElement!.closest('[role="dialog"]')).not.toBeNull();

    const rate = await within(rates).findByRole("textbox", { name: t("rates.rate") });
    fireEvent.change(rate, { target: { value: "150" } });
    // leaving with the typed rate unsaved asks first; Escape reaches only the top dialog
    fireEvent.keyDown(window, { key: "Escape" });
    expect(document.querySelector("[data-discard-prompt]")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: t("common.discardKeep") }));

    answer("list_revision_types", [{ ...free, rate_cents: 15000 }]);
    fireEvent.keyDown(rate, { key: "Enter" });
    await waitFor(() => expect(calls.find((c) => c.command === "save_revision_type")?.args.input).toMatchObject({ id: "x", rate_cents: 15000 }));

    answer("close_preview", preview({ options: [{ revision_type: { ...free, rate_cents: 15000 }, charge: { billed_minutes: 60, amount_cents: 15000 } }] }));
    await within(rates).findByText(t("common.saved"));
    await act(async () => {});
    fireEvent.click(within(rates).getByRole("button", { name: t("common.close") }));
    expect(document.querySelector("[data-rates-dialog]")).toBeNull();
    await waitFor(() => expect(card("x")).toHaveTextContent("$150.00"));
    expect(screen.queryByText(t("close.noRates"))).toBeNull();
    expect(onClosed).not.toHaveBeenCalled();
    expect(onCancel).not.toHaveBeenCalled();
  });

  it("gives focus back to the note's link when the rates dialog closes and the rates are still unset", async () => {
    const free = type("x", "X", "hourly", 0);
    const unset = preview({ options: [{ revision_type: free, charge: { billed_minutes: 60, amount_cents: 0 } }] });
    answer("close_preview", unset);
    answer("list_revision_types", [free]);
    answer("get_billing_settings", { currency: "USD", increment_minutes: 6 });
    show();
    const link = await screen.findByRole("button", { name: t("close.setRates") });
    link.focus();
    fireEvent.click(link);
    const rates = document.querySelector<HTMLElement>("[data-rates-dialog]")!;
    await within(rates).findByRole("textbox", { name: t("rates.rate") });
    // The preview is read again once the dialog closes; it answers only when let.
    let answerPreview: (value: ClosePreview) => void = () => {};
    answer("close_preview", () => new Promise<ClosePreview>((resolve) => (answerPreview = resolve)));
    fireEvent.click(within(rates).getByRole("button", { name: t("common.close") }));
    expect(document.querySelector("[data-rates-dialog]")).toBeNull();
    await waitFor(() => expect(calls.filter((c) => c.command === "close_preview")).toHaveLength(2));
    expect(document.activeElement).toHaveAttribute("data-action", "set-rates");
    await act(async () => answerPreview(unset));
    expect(document.activeElement).toHaveAttribute("data-action", "set-rates");
    expect(screen.getByText(t("close.noRates"))).toBeInTheDocument();
  });

  it("with no active type offers the rates, and a type activated there becomes a card", async () => {
    const inactive = type("consultation", "Consulta", "hourly", 12000);
    answer("close_preview", preview({ options: [] }));
    answer("list_revision_types", [{ ...inactive, active: false }]);
    answer("get_billing_settings", { currency: "USD", increment_minutes: 6 });
    answer("save_revision_type", ({ input }: Record<string, unknown>) => input);
    // an orphaned session: no keep-working button and, with an archive open, no top bar to reach the settings
    const { onClosed } = show({ open: { ...open, orphaned: true }, onCancel: undefined });
    expect(await screen.findByText(t("close.noRates"))).toBeInTheDocument();
    expect(document.querySelector("[data-close-option]")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: t("close.setRates") }));
    const rates = document.querySelector<HTMLElement>("[data-rates-dialog]")!;
    const active = await within(rates).findByRole("checkbox", { name: t("rates.active") });
    fireEvent.click(active);
    answer("list_revision_types", [inactive]);
    fireEvent.click(rates.querySelector<HTMLButtonElement>('[data-rate-row="consultation"] [data-action="save-rate"]')!);
    await waitFor(() =>
      expect(calls.find((c) => c.command === "save_revision_type")?.args.input).toMatchObject({
        id: "consultation",
        active: true,
      }),
    );

    answer("close_preview", preview({ options: [preview().options[0]] }));
    await within(rates).findByText(t("common.saved"));
    await act(async () => {});
    fireEvent.click(within(rates).getByRole("button", { name: t("common.close") }));
    fireEvent.click(await screen.findByRole("button", { name: /Consulta/ }));
    await waitFor(() => expect(onClosed).toHaveBeenCalledWith(closedSession));
  });

  it("the orphaned variant explains the session, has no keep-working button and ignores Escape", async () => {
    const { onClosed } = show({ open: { ...open, orphaned: true }, onCancel: undefined });
    expect(screen.getByText(t("close.orphanTitle"))).toBeInTheDocument();
    expect(document.querySelector("[data-orphan-notice]")).toHaveTextContent("«Pérez»");
    expect(screen.queryByRole("button", { name: t("close.keepWorking") })).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(await screen.findByRole("button", { name: /Consulta/ }));
    await waitFor(() => expect(onClosed).toHaveBeenCalledWith(closedSession));
  });

  // What the start says of a session it finds open is true of how it was left: unbilled at a
  // close, up to that close; open on the computer this one took the folder over from, there;
  // else (a crash, or a close whose time could not be kept) up to the last recorded activity,
  // claiming no cause.
  it.each<[string, string | null, string | null, string, string, string]>([
    ["left unbilled at the close", "2025-05-01T11:02:00Z", null, "close.unbilledTitle", "close.unbilledBody", "2025-05-01T11:02:00Z"],
    ["left unbilled here, whatever was taken over", "2025-05-01T11:02:00Z", "office-pc", "close.unbilledTitle", "close.unbilledBody", "2025-05-01T11:02:00Z"],
    ["left open on the computer taken over from", null, "office-pc", "close.orphanTitle", "close.takenOverBody", "2025-05-01T10:59:00Z"],
    ["left open otherwise", null, null, "close.orphanTitle", "close.orphanBody", "2025-05-01T10:59:00Z"],
  ])("an orphaned session %s says so, with the time it is billed up to", (_how, left, there, title, body, time) => {
    show({ open: { ...open, orphaned: true, left_unbilled_at: left, left_open_on: there }, onCancel: undefined });
    expect(screen.getByRole("heading", { level: 2 })).toHaveTextContent(t(title));
    expect(document.querySelector("[data-orphan-notice]")).toHaveTextContent(
      t(body, { name: "Pérez", computer: "office-pc", time: formatDateTime(time, i18n.language) }),
    );
  });

  it("a failed preview offers a retry, so an orphaned session is never a dead end", async () => {
    fail("close_preview", "database");
    const { onClosed } = show({ open: { ...open, orphaned: true }, onCancel: undefined });
    expect(await screen.findByRole("alert")).toHaveTextContent(t("errors.database"));
    expect(document.querySelector("[data-close-option]")).toBeNull();
    answer("close_preview", preview());
    fireEvent.click(screen.getByRole("button", { name: t("common.retry") }));
    fireEvent.click(await screen.findByRole("button", { name: /Consulta/ }));
    await waitFor(() => expect(onClosed).toHaveBeenCalled());
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each(["session_closed", "not_found"])(
    "a %s answer to the close, with no session open any more, continues as closed",
    async (code) => {
      fail("close_session", code);
      const { onClosed } = show();
      fireEvent.click(await screen.findByRole("button", { name: /Consulta/ }));
      await waitFor(() => expect(onClosed).toHaveBeenCalledWith(null));
      expect(calls.at(-1)?.command).toBe("current_session");
    },
  );

  it("a session_closed preview of a session closed elsewhere continues as closed", async () => {
    fail("close_preview", "session_closed");
    answer("current_session", { session: { id: "other" }, archive_name: "X", orphaned: true });
    const { onClosed } = show({ open: { ...open, orphaned: true }, onCancel: undefined });
    await waitFor(() => expect(onClosed).toHaveBeenCalledWith(null));
  });

  it("a not_found close while the session is still open (a case deleted meanwhile) shows the error", async () => {
    fail("close_session", "not_found");
    answer("current_session", { session: { id: "s1" }, archive_name: "Pérez", orphaned: false });
    const { onClosed } = show();
    fireEvent.click(await screen.findByRole("button", { name: /Consulta/ }));
    expect(await screen.findByRole("alert")).toHaveTextContent(t("errors.not_found"));
    expect(onClosed).not.toHaveBeenCalled();
    expect(within(card("consultation")).getByRole("button")).toBeEnabled();
  });

  // "Trabajo" is the Spanish dialog's word for what the lawyer did, from its question to its last
  // button; "revisión" is only ever a type's own name.
  it("asks in Spanish what kind of work it was, in the word the rest of the dialog uses", async () => {
    show();
    const dialog = await screen.findByRole("dialog", { name: "¿Qué tipo de trabajo fue?" });
    await screen.findByText("Revisión");
    expect(dialog.textContent?.replaceAll("Revisión", "")).not.toMatch(/revisi[oó]n/i);
  });

  it("names types in English when the interface speaks English", async () => {
    await act(() => i18n.changeLanguage("en"));
    show();
    expect(await screen.findByText("Consulta (en)")).toBeInTheDocument();
  });
});

describe("keeping on working", () => {
  const keepWorking = () => screen.getByRole("button", { name: t("close.keepWorking") });
  const summaryBox = () => screen.getByRole("textbox", { name: t("close.summary") });

  it.each(closeWays(keepWorking))(
    "%s asks nothing and keeps the description, the ticked types and the typed minutes for the next close",
    async (_how, close) => {
      // The client's drafts outlive the dialog, as they do in the frame.
      const drafts: KeptDrafts = new Map();
      const onClosed = vi.fn();
      const onCancel = vi.fn();
      const dialog = () => (
        <KeptDraftsScope drafts={drafts}>
          <CloseSessionDialog open={open} onClosed={onClosed} onCancel={onCancel} />
        </KeptDraftsScope>
      );
      const first = render(dialog());
      await screen.findByText("Consulta");
      fireEvent.change(summaryBox(), { target: { value: "Llamada al juzgado" } });
      tick("drafting");
      tick("consultation");
      fireEvent.change(minutesBox("Redacción"), { target: { value: "12" } });
      expectClosedAtOnce(close, onCancel);
      first.unmount();
      // Kept for the next close, the description is still given to a window that can save no more.
      expect(typedIn(drafts)).toEqual([{ place: { key: "takenFolder.billingSummary" }, text: "Llamada al juzgado" }]);

      // The next close, after more work: the description and the typed minutes are there, and
      // the minutes not typed are shared from the time worked by then.
      answer("close_preview", preview({ billed_minutes: 72, duration_s: 4300 }));
      const second = render(dialog());
      await waitFor(() => expect(document.querySelector("[data-close-selection]")).not.toBeNull());
      expect(summaryBox()).toHaveValue("Llamada al juzgado");
      expect(within(card("drafting")).getByRole("checkbox")).toBeChecked();
      expect(within(card("consultation")).getByRole("checkbox")).toBeChecked();
      expect(minutesBox("Redacción")).toHaveValue("12");
      expect(minutesBox("Consulta")).toHaveValue("36");
      fireEvent.click(closeSelected());
      await waitFor(() => expect(onClosed).toHaveBeenCalledTimes(1));
      expect(closeCalls()[0]).toMatchObject({
        summary: "Llamada al juzgado",
        lines: [
          { revision_type_id: "drafting", billed_minutes: 12 },
          { revision_type_id: "consultation", billed_minutes: 36 },
        ],
      });
      second.unmount();

      // Billed, the session takes its description and its types with it.
      render(dialog());
      await screen.findByText("Consulta");
      expect(summaryBox()).toHaveValue("");
      expect(typedIn(drafts)).toEqual([]);
      expect(within(card("drafting")).getByRole("checkbox")).not.toBeChecked();
      expect(document.querySelector("[data-close-selection]")).toBeNull();
    },
  );
});

// "Close archive" on a full disk: nothing was billed, the session is still open and timed, and
// going on working is in view.
describe("a close the full disk refuses", () => {
  const keepWorking = () => screen.getByRole("button", { name: t("close.keepWorking") });

  it.each([
    ["en", "database"],
    ["en", "io"],
    ["es", "database"],
  ])("in %s (a %s failure) says the session stays open and timed, with Keep working brought into view", async (language, code) => {
    await act(() => i18n.changeLanguage(language));
    answer("close_session", () => Promise.reject(commandError(code, { detail: "disk_full" })));
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    try {
      const { onClosed, onCancel } = show();
      fireEvent.click(await screen.findByRole("button", { name: /Consulta/ }));
      const alert = await screen.findByRole("alert");
      expect(alert).toHaveTextContent(t("close.diskFullStaysOpen"));
      expect(alert.textContent).toMatch(language === "en" ? /stays open and its time keeps counting/ : /Sigue abierta y su tiempo se sigue contando/);
      expect(alert.textContent).not.toContain(t("errors.disk_full"));
      await waitFor(() => expect(scrolled.mock.contexts).toContain(keepWorking()));
      expect(onClosed).not.toHaveBeenCalled();
      fireEvent.click(keepWorking());
      expect(onCancel).toHaveBeenCalledTimes(1);
    } finally {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  // Without a preview there is no type of work to choose again: its retry is what is offered.
  it("a preview the full disk refuses says the disk is full, with its retry", async () => {
    answer("close_preview", () => Promise.reject(commandError("database", { detail: "disk_full" })));
    show();
    expect(await screen.findByRole("alert")).toHaveTextContent(t("errors.disk_full"));
    expect(screen.getByRole("button", { name: t("common.retry") })).toBeInTheDocument();
  });

  it("says another failure as it is, bringing nothing into view", async () => {
    fail("close_session", "io");
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    try {
      show();
      fireEvent.click(await screen.findByRole("button", { name: /Consulta/ }));
      expect(await screen.findByRole("alert")).toHaveTextContent(t("errors.io"));
      expect(scrolled).not.toHaveBeenCalled();
    } finally {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });
});

describe("closing without billing", () => {
  const unbilled = () => screen.queryByRole("button", { name: t("close.closeUnbilled") });
  beforeEach(() => answer("leave_session_unbilled", { recorded: true, billed_until: "2025-05-01T11:00:00Z" }));

  // Where billing fails for a reason the lawyer cannot mend here, the closing window may end
  // without it: the session stays open, to be billed at the next start.
  it.each<[string, boolean, string, unknown, string]>([
    ["a full disk at the close", true, "close_session", commandError("database", { detail: "disk_full" }), t("errors.disk_full")],
    ["a failed close", true, "close_session", commandError("io"), t("errors.io")],
    ["a failed preview", true, "close_preview", commandError("database"), t("errors.database")],
    ["a refused input", false, "close_session", commandError("validation"), t("errors.validation")],
  ])("after %s says why; the close without billing offered: %s", async (_what, offered, command, failure, text) => {
    answer(command, () => Promise.reject(failure));
    const onCloseUnbilled = vi.fn();
    const { onClosed } = show({ onCloseUnbilled });
    if (command === "close_session") {
      await screen.findByText("Consulta");
      expect(unbilled()).toBeNull();
      fireEvent.click(within(card("consultation")).getByRole("button"));
    }
    expect(await screen.findByRole("alert")).toHaveTextContent(text);
    if (!offered) {
      expect(unbilled()).toBeNull();
      return;
    }
    expect(screen.getByText(t("close.unbilledHint"))).toBeInTheDocument();
    const closes = closeCalls().length;
    fireEvent.click(unbilled()!);
    await waitFor(() => expect(onCloseUnbilled).toHaveBeenCalledTimes(1));
    expect(leaveCalls()).toEqual([{ sessionId: "s1" }]);
    expect(onClosed).not.toHaveBeenCalled();
    expect(closeCalls()).toHaveLength(closes);
  });

  it("brings the way out into view below the types of work and gives it focus, from where the lawyer was", async () => {
    fail("close_session", "database");
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    try {
      show({ onCloseUnbilled: vi.fn() });
      await screen.findByText("Consulta");
      const summary = screen.getByRole("textbox", { name: t("close.summary") });
      summary.focus();
      fireEvent.click(within(card("consultation")).getByRole("button"));
      await waitFor(() => expect(unbilled()).toHaveFocus());
      expect(scrolled.mock.contexts).toContain(document.querySelector("[data-close-unbilled]"));
      expect(unbilled()).toHaveAccessibleDescription(t("close.unbilledHint"));
    } finally {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  // The close's time kept, the window closes at once; not kept, the lawyer is told first up to
  // when the next start will bill the session, and a second click closes.
  it.each<[string, unknown, string | null]>([
    ["kept", { recorded: true, billed_until: "2025-05-01T11:00:00Z" }, null],
    [
      "not kept",
      { recorded: false, billed_until: "2025-05-01T10:59:00Z" },
      t("close.unbilledNotKept", { time: formatDateTime("2025-05-01T10:59:00Z", i18n.language) }),
    ],
    ["not asked", commandError("io"), t("close.unbilledNotKeptPlain")],
  ])("the close's time %s: says what will be billed before the window closes", async (_what, left, told) => {
    fail("close_session", "database");
    answer("leave_session_unbilled", () => {
      if ("code" in (left as object)) throw left;
      return left;
    });
    const onCloseUnbilled = vi.fn();
    show({ onCloseUnbilled });
    fireEvent.click(await screen.findByRole("button", { name: /Consulta/ }));
    fireEvent.click(await screen.findByRole("button", { name: t("close.closeUnbilled") }));
    if (told === null) {
      await waitFor(() => expect(onCloseUnbilled).toHaveBeenCalledTimes(1));
      return;
    }
    expect(await screen.findByText(told)).toBeInTheDocument();
    expect(onCloseUnbilled).not.toHaveBeenCalled();
    fireEvent.click(unbilled()!);
    expect(onCloseUnbilled).toHaveBeenCalledTimes(1);
    expect(leaveCalls()).toHaveLength(1);
  });

  it("is not offered where the archive alone closes, even when billing fails", async () => {
    fail("close_session", "database");
    show();
    fireEvent.click(await screen.findByRole("button", { name: /Consulta/ }));
    expect(await screen.findByRole("alert")).toHaveTextContent(t("errors.database"));
    expect(unbilled()).toBeNull();
  });
});
