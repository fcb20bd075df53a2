// The frame with the real close-session dialog: an orphaned session found at start, closing
// the window with an archive open, and a session that turns out to be closed already.

import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

const later = vi.hoisted(() => ({ finalSync: false }));

vi.mock("../app/slots/sync", async () => {
  const { useEffect } = await import("react");
  return {
    SyncGate: ({ onDone }: { onDone: (outcome: unknown) => void }) => {
      useEffect(() => onDone({ outcome: "off" }), [onDone]);
      return null;
    },
    SyncClosingDialog: () => <p>closing sync</p>,
    finalSyncBeforeClose: vi.fn(async () => later.finalSync),
    syncInBackground: vi.fn(),
  };
});

import { AppRoot } from "../app/AppRoot";
import { resetCloseRegistryForTests } from "../frame/closeRegistry";
import { answer, calls, commandNames, emit, fail, resetFakeBridge } from "../app/testing/fakeBridge";
import { closeRequestedEvent, destroyWindowCommand } from "../app/windowShell";
import i18n from "../i18n";

const t = (key: string, values?: Record<string, unknown>) => i18n.t(key, values);

const open = {
  session: { id: "s1", archive_id: "a1", opened_at: "2026-01-05T10:00:00Z", last_heartbeat_at: "2026-01-05T10:20:00Z" },
  archive_name: "García Ortiz",
  orphaned: false,
};

const preview = {
  session_id: "s1",
  ends_at: "2026-01-05T10:20:00Z",
  duration_s: 1200,
  currency: "USD",
  orphaned: false,
  billed_minutes: 24,
  increment_minutes: 6,
  options: [
    {
      revision_type: { id: "consultation", name_es: "Consulta", name_en: "Consultation", pricing: "hourly", rate_cents: 15000, sort_order: 1, active: true },
      charge: { billed_minutes: 24, amount_cents: 6000 },
    },
  ],
};

function backend(session: unknown) {
  answer("try_auto_unlock", false);
  answer("app_status", {
    stage: "unlocked", locale: "es", app_version: "1.1.1", schema_version: 12, latest_schema_version: 12,
    data_dir: "/data", lock: { mode: "always" },
  });
  answer("get_profile", {
    id: "p1", full_name: "Ana Pérez", email: "ana@bufete.pr", firm_name: "Bufete Pérez", bar_number: "123",
    created_at: "2026-01-05T10:00:00Z", updated_at: "2026-01-05T10:00:00Z",
  });
  answer("current_session", session);
  answer("get_billing_settings", { currency: "USD", increment_minutes: 6 });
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
  answer("heartbeat", null);
  answer("close_preview", preview);
  answer("close_session", () => {
    answer("current_session", null);
    return { ...open.session, closed_at: "2026-01-05T10:20:00Z" };
  });
  answer(destroyWindowCommand, null);
}

beforeEach(() => {
  resetFakeBridge();
  resetCloseRegistryForTests();
  later.finalSync = false;
});
afterEach(() => vi.restoreAllMocks());

describe("the frame's session step", () => {
  it("an orphaned session found at start must be billed, then the home view is free", async () => {
    backend({ ...open, orphaned: true });
    render(<AppRoot />);
    expect(await screen.findByText(t("close.orphanTitle"))).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: t("close.keepWorking") })).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(await screen.findByRole("button", { name: /Consulta/ }));
    await waitFor(() => expect(document.querySelector("[data-close-dialog]")).toBeNull());
    expect(calls.find((c) => c.command === "close_session")?.args).toEqual({
      sessionId: "s1",
      lines: [{ revision_type_id: "consultation" }],
      summary: null,
      caseId: null,
    });
    // the currency is read again after the close
    await waitFor(() => expect(commandNames().filter((c) => c === "get_billing_settings")).toHaveLength(2));
  });

  it("closing the window with an archive open asks for the session first; billed, the window goes", async () => {
    backend(open);
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "García Ortiz" });
    await act(async () => emit(closeRequestedEvent, null));
    expect(await screen.findByText(t("close.title"))).toBeInTheDocument();
    expect(commandNames()).not.toContain(destroyWindowCommand);

    // keep working: the window and the archive stay
    fireEvent.click(screen.getByRole("button", { name: t("close.keepWorking") }));
    expect(document.querySelector("[data-close-dialog]")).toBeNull();
    expect(commandNames()).not.toContain(destroyWindowCommand);

    await act(async () => emit(closeRequestedEvent, null));
    fireEvent.click(await screen.findByRole("button", { name: /Consulta/ }));
    await waitFor(() => expect(commandNames()).toContain(destroyWindowCommand));
  });

  it("a session closed elsewhere ends the dialog and the archive instead of leaving it stuck", async () => {
    backend(open);
    fail("close_session", "session_closed");
    render(<AppRoot />);
    await screen.findByRole("heading", { name: "García Ortiz" });
    fireEvent.click(document.querySelector<HTMLButtonElement>('[data-action="close-archive"]')!);
    answer("current_session", null);
    fireEvent.click(await screen.findByRole("button", { name: /Consulta/ }));
    await waitFor(() => expect(document.querySelector("[data-close-dialog]")).toBeNull());
    expect(screen.queryByRole("heading", { name: "García Ortiz" })).toBeNull();
  });
});
