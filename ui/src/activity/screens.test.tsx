import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(), isInShell: () => false, listen: vi.fn() }));

import i18n from "../i18n";
import { ActivityList } from "./ActivityList";
import { HistoryTab, type HistoryLoaders } from "./HistoryTab";
import { IntegrityCheck } from "./IntegrityCheck";
import type { EventEntry, LogCheck } from "./labels";

const locked = { code: "locked", message: "the database is locked", detail: null, retry_after: null, values: null };

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("IntegrityCheck", () => {
  it("shows the count of an intact log as a status and an altered log as an alert", async () => {
    const verify = vi
      .fn<() => Promise<LogCheck>>()
      .mockResolvedValueOnce({ ok: true, entries: 0, first_invalid_seq: null })
      .mockResolvedValueOnce({ ok: false, entries: 6, first_invalid_seq: 7 });
    render(<IntegrityCheck verify={verify} />);
    expect(screen.queryByRole("status")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Verificar registro" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Registro íntegro: 0 entradas verificadas.");

    fireEvent.click(screen.getByRole("button", { name: "Verificar registro" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "¡Atención! El registro fue alterado a partir de la entrada 7.",
    );
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("keeps the last outcome while a new check runs, never disables the button, and shows a failure's error text", async () => {
    const pending = deferred<LogCheck>();
    const verify = vi
      .fn<() => Promise<LogCheck>>()
      .mockResolvedValueOnce({ ok: true, entries: 3, first_invalid_seq: null })
      .mockReturnValueOnce(pending.promise);
    vi.spyOn(console, "error").mockImplementation(() => {});
    await act(() => i18n.changeLanguage("en"));
    render(<IntegrityCheck verify={verify} />);
    const button = screen.getByRole("button", { name: "Verify log" });
    fireEvent.click(button);
    expect(await screen.findByRole("status")).toHaveTextContent("Log intact: 3 entries verified.");
    fireEvent.click(button);
    expect(button).toBeEnabled();
    expect(screen.getByRole("status")).toHaveTextContent("Log intact: 3 entries verified.");
    await act(async () => pending.reject(locked));
    expect(await screen.findByRole("alert")).toHaveTextContent(i18n.t("errors.locked"));
  });
});

const entries: EventEntry[] = [
  {
    seq: 9,
    at: "2025-03-04T15:30:00Z",
    kind: "case_status_changed",
    archive_id: "a",
    session_id: "s",
    ref_id: "c3",
    payload: { from: "open", to: "closed" },
  },
  { seq: 8, at: "2025-03-04T15:00:00Z", kind: "<img src=x onerror=alert(1)>", archive_id: "a", session_id: null, ref_id: null, payload: null },
  { seq: 7, at: "2025-03-03T09:05:00Z", kind: "case_created", archive_id: "a", session_id: null, ref_id: "gone", payload: {} },
];
const cases = [{ id: "c3", number: 3, title: "Custody" }];

describe("ActivityList", () => {
  it("lists the entries in the order given, with time, label and case part", async () => {
    await act(() => i18n.changeLanguage("en"));
    const { container } = render(<ActivityList entries={entries} cases={cases} />);
    expect(screen.getByRole("heading", { name: "Activity log" })).toBeInTheDocument();
    const items = screen.getAllByRole("listitem");
    expect(items.map((li) => li.textContent)).toEqual([
      "Mar 4, 2025, 3:30 PMCase status changed · #3 Custody: Open → Closed",
      "Mar 4, 2025, 3:00 PM<img src=x onerror=alert(1)>",
      "Mar 3, 2025, 9:05 AMCase created · Deleted case",
    ]);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelectorAll("[data-log-case]")).toHaveLength(2);
  });

  it("shows the heading over an empty list", () => {
    render(<ActivityList entries={[]} cases={[]} />);
    expect(screen.getByRole("heading", { name: "Registro de actividad" })).toBeInTheDocument();
    expect(screen.queryAllByRole("listitem")).toHaveLength(0);
  });
});

describe("HistoryTab", () => {
  it("loads the three lists at once, reloads after a correction, and keeps them when a read fails", async () => {
    const sessions = [{ id: "s1" }];
    const loaders: HistoryLoaders = {
      listSessions: vi.fn().mockResolvedValue(sessions),
      archiveActivity: vi.fn().mockResolvedValueOnce(entries.slice(0, 1)).mockRejectedValueOnce(locked),
      caseStatusHistory: vi.fn().mockResolvedValue([]),
    };
    const sessionsTable = vi.fn(({ sessions: list, onCorrected }: { sessions: unknown[]; onCorrected: () => void }) => (
      <button type="button" onClick={onCorrected}>
        sessions:{list.length}
      </button>
    ));
    render(
      <HistoryTab archiveId="a" cases={cases} caseFilter="general" sessionsTable={sessionsTable} loaders={loaders} />,
    );
    expect(loaders.listSessions).toHaveBeenCalledWith("a");
    expect(loaders.archiveActivity).toHaveBeenCalledWith("a");
    expect(loaders.caseStatusHistory).toHaveBeenCalledWith("a");
    expect(await screen.findByText("sessions:1")).toBeInTheDocument();
    // the case filter does not filter the activity
    expect(screen.getAllByRole("listitem")).toHaveLength(1);

    fireEvent.click(screen.getByText("sessions:1"));
    await waitFor(() => expect(loaders.archiveActivity).toHaveBeenCalledTimes(2));
    expect(await screen.findByRole("alert")).toHaveTextContent(i18n.t("errors.locked"));
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
    expect(screen.getByText("sessions:1")).toBeInTheDocument();
  });
});
