import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { cloudBackupEvent, type CloudBackups, type CloudStatus, type SyncOutcome, type SyncRefused } from "../api";
import { answer, commandError, commandNames, emit, listenerCount, resetFakeBridge } from "../app/testing/fakeBridge";
import i18n from "../i18n";
import { BackupLight, BackupStatusBadge } from "./BackupLight";
import { CloudBackupPicker } from "./CloudBackupPicker";
import { CloudPanel } from "./CloudPanel";
import { CloudProgress } from "./CloudProgress";
import { lightLabel, lightState } from "./lightState";
import { CLOSING_BOUND_MS, SyncClosingDialog } from "./SyncClosingDialog";
import { GATE_DELAY_MS, SyncGate } from "./SyncGate";

const HOUR = 3_600_000;
const NOW = Date.parse("2026-12-14T12:00:00Z");
const iso = (ms: number) => new Date(ms).toISOString();

function status(extra: Partial<CloudStatus> = {}): CloudStatus {
  return {
    activated: true, busy: null, auto: true, last_success: null, last_error: null, sync: true,
    last_sync: null, sync_error: null, unsent: false, ...extra,
  };
}

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets pending promise callbacks run. */
async function flush() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

beforeEach(async () => {
  resetFakeBridge();
  await i18n.changeLanguage("en");
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the backup light's rules", () => {
  const cases: [string, CloudStatus | null, string | null, string][] = [
    ["no status yet", null, null, ""],
    ["a transfer runs, even when not activated", status({ activated: false, busy: { phase: "uploading", done: 0, total: 0 } }), "busy", "Backing up…"],
    ["a backup being prepared", status({ busy: { phase: "preparing", done: 0, total: 0 } }), "busy", "Backing up…"],
    // a sync pass and the fetch of a backup are no backup being made
    ["a sync pass", status({ busy: { phase: "syncing", done: 0, total: 0 } }), "syncing", "Syncing…"],
    ["a cloud backup being fetched", status({ busy: { phase: "downloading", done: 0, total: 0 } }), "downloading", "Downloading…"],
    ["not activated, whatever else it says", status({ activated: false, last_error: "server", last_success: iso(NOW) }), "off", "No cloud backup"],
    ["a stored failure wins over a success", status({ last_error: "server", last_success: iso(NOW) }), "failed", "Backup failed"],
    ["no success yet", status(), "never", "No backups yet"],
    ["an unreadable last success is no success", status({ last_success: "yesterday" }), "never", "No backups yet"],
    ["exactly 36 hours", status({ last_success: iso(NOW - 36 * HOUR) }), "fresh", "Backed up"],
    ["36 hours and a millisecond", status({ last_success: iso(NOW - 36 * HOUR - 1) }), "stale", "Backup 1 day old"],
    ["49 hours", status({ last_success: iso(NOW - 49 * HOUR) }), "stale", "Backup 2 days old"],
    ["a success in the future", status({ last_success: iso(NOW + HOUR) }), "fresh", "Backed up"],
  ];
  it.each(cases)("%s", (_name, input, key, label) => {
    const state = lightState(input, NOW);
    expect(state?.key ?? null).toBe(key);
    if (state) {
      expect(lightLabel(i18n.t, state, input?.busy)).toBe(label);
      expect(state.tone).not.toBe("red");
    }
  });

  it("adds the percent to the busy label when the total is known", () => {
    const busy = { phase: "uploading" as const, done: 1_048_576, total: 3_145_728 };
    const state = lightState(status({ busy }), NOW)!;
    expect(lightLabel(i18n.t, state, busy)).toBe("Backing up… 33%");
  });

  it("shows the label as the button's name and tooltip, and opens settings unless disabled", async () => {
    answer("cloud_backup_state", status({ last_success: new Date().toISOString() }));
    const onOpen = vi.fn();
    const { rerender } = render(<BackupLight onOpen={onOpen} disabled={false} />);
    const button = await screen.findByRole("button", { name: "Backed up" });
    expect(button).toHaveAttribute("title", "Backed up — Cloud backups (Settings)");
    fireEvent.click(button);
    expect(onOpen).toHaveBeenCalledTimes(1);
    rerender(<BackupLight onOpen={onOpen} disabled />);
    fireEvent.click(screen.getByRole("button", { name: "Backed up" }));
    expect(onOpen).toHaveBeenCalledTimes(1);
  });

  it("follows the cloud-backup event and the badge hides for \"off\"", async () => {
    answer("cloud_backup_state", () => {
      throw commandError("locked");
    });
    const { container } = render(
      <>
        <BackupLight onOpen={() => {}} disabled={false} />
        <BackupStatusBadge />
      </>,
    );
    await flush();
    expect(container).toBeEmptyDOMElement();
    act(() => emit(cloudBackupEvent, status({ activated: false })));
    expect(screen.getByRole("button", { name: "No cloud backup" })).toBeInTheDocument();
    expect(container.querySelector("[data-backup-badge]")).toBeNull();
    act(() => emit(cloudBackupEvent, status({ last_success: "not a time" })));
    expect(container.querySelector("[data-backup-badge]")).toHaveTextContent("No backups yet");
  });

  it("stops listening when it goes", async () => {
    answer("cloud_backup_state", status());
    const { unmount } = render(<BackupStatusBadge />);
    await flush();
    expect(listenerCount(cloudBackupEvent)).toBe(1);
    unmount();
    expect(listenerCount(cloudBackupEvent)).toBe(0);
  });
});

describe("the progress line", () => {
  it("shows the bytes and the percent when the total is known", () => {
    const { container } = render(
      <CloudProgress state={status({ busy: { phase: "uploading", done: 1_048_576, total: 3_145_728 } })} />,
    );
    expect(screen.getByText("Uploading to the cloud…")).toBeInTheDocument();
    expect(screen.getByText("1.0 MB / 3.0 MB · 33%")).toBeInTheDocument();
    expect(container.querySelector("[data-bar=filled]")).toHaveStyle({ width: "33%" });
  });

  it("pulses without figures when the total is unknown, and shows nothing when idle", () => {
    const { container, rerender } = render(
      <CloudProgress state={status({ busy: { phase: "preparing", done: 10, total: 0 } })} />,
    );
    expect(container.querySelector("[data-progress-figures]")).toBeNull();
    expect(container.querySelector("[data-bar=pulsing]")).not.toBeNull();
    rerender(<CloudProgress state={status()} />);
    expect(container).toBeEmptyDOMElement();
  });
});

describe("the sync gate", () => {
  it("never draws when the sync answers within 400 ms", async () => {
    vi.useFakeTimers();
    const sync = deferred<SyncOutcome>();
    answer("cloud_sync_now", () => sync.promise);
    answer("cloud_backup_state", status());
    const onDone = vi.fn();
    render(<SyncGate onDone={onDone} />);
    // Only a loading line for screen readers.
    const drawn = () => document.querySelector("[data-sync-gate]");
    act(() => void vi.advanceTimersByTime(GATE_DELAY_MS - 1));
    expect(drawn()).toBeNull();
    expect(screen.getByRole("status")).toHaveClass("sr-only");
    sync.resolve({ outcome: "off" });
    await flush();
    expect(onDone).toHaveBeenCalledWith({ outcome: "off" });
    act(() => void vi.advanceTimersByTime(1000));
    expect(drawn()).toBeNull();
    expect(commandNames().filter((name) => name === "cloud_sync_now")).toHaveLength(1);
  });

  it("while unseen holds the focus the screen before it took away, and leaves focus a control has", () => {
    answer("cloud_sync_now", () => new Promise(() => {}));
    answer("cloud_backup_state", status());
    // The last step of a screen, replaced by the gate as it is pressed.
    const { rerender } = render(<button type="button">Start</button>);
    screen.getByRole("button").focus();
    rerender(<SyncGate onDone={vi.fn()} />);
    expect(document.activeElement).toBe(screen.getByRole("status"));
    expect(document.activeElement).toHaveTextContent("Loading…");

    const { unmount } = render(<input aria-label="elsewhere" />);
    screen.getByRole("textbox").focus();
    render(<SyncGate onDone={vi.fn()} />);
    expect(document.activeElement).toBe(screen.getByRole("textbox"));
    unmount();
  });

  it("shows itself after 400 ms; skipping cancels, and the late answer still arrives", async () => {
    vi.useFakeTimers();
    const sync = deferred<SyncOutcome>();
    answer("cloud_sync_now", () => sync.promise);
    answer("cloud_backup_state", status({ busy: { phase: "syncing", done: 0, total: 0 } }));
    answer("cloud_backup_cancel", true);
    const onDone = vi.fn();
    render(<SyncGate onDone={onDone} />);
    act(() => void vi.advanceTimersByTime(GATE_DELAY_MS));
    expect(screen.getByText("Syncing with your other computers…")).toBeInTheDocument();
    await flush();
    expect(screen.getByText("Syncing…")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Skip this time" }));
    expect(onDone).toHaveBeenLastCalledWith({ outcome: "failed", code: "cancelled" });
    expect(commandNames()).toContain("cloud_backup_cancel");
    const merged = { outcome: "done" as const, merged: [{ device: "Office", changes: 2 }], sent: true };
    sync.resolve(merged);
    await flush();
    expect(onDone).toHaveBeenLastCalledWith(merged);
    expect(onDone).toHaveBeenCalledTimes(2);
  });

  it("turns a failed call into a failed outcome with its code, or unknown", async () => {
    for (const [rejection, code] of [
      [commandError("server_unreachable"), "server_unreachable"],
      ["Command cloud_sync_now not found", "unknown"],
    ] as const) {
      resetFakeBridge();
      answer("cloud_sync_now", () => {
        throw rejection;
      });
      const onDone = vi.fn();
      const { unmount } = render(<SyncGate onDone={onDone} />);
      await flush();
      expect(onDone).toHaveBeenCalledWith({ outcome: "failed", code });
      unmount();
    }
  });
});

describe("the closing dialog", () => {
  it("closes by itself when the sync ends without an error", async () => {
    answer("cloud_backup_state", status({ busy: { phase: "syncing", done: 0, total: 0 } }));
    const onClose = vi.fn();
    render(<SyncClosingDialog onClose={onClose} />);
    await flush();
    expect(screen.getByText("Sending this computer's changes…")).toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();
    act(() => emit(cloudBackupEvent, status()));
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => emit(cloudBackupEvent, status()));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("stays open in failed mode until the user closes, without cancelling", async () => {
    answer("cloud_backup_state", status({ busy: { phase: "syncing", done: 0, total: 0 } }));
    const onClose = vi.fn();
    render(<SyncClosingDialog onClose={onClose} />);
    await flush();
    act(() => emit(cloudBackupEvent, status({ sync_error: "server_unreachable", unsent: true })));
    expect(screen.getByRole("alert")).toHaveTextContent(
      "The changes couldn't be sent: Couldn't reach Pendrel. Check your internet connection. They'll go out",
    );
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(commandNames()).not.toContain("cloud_backup_cancel");
  });

  it("closes when only an older failure is stored and nothing waits to be sent", async () => {
    answer("cloud_backup_state", status({ busy: { phase: "uploading", done: 0, total: 0 }, sync_error: "server_unreachable" }));
    const onClose = vi.fn();
    render(<SyncClosingDialog onClose={onClose} />);
    await flush();
    act(() => emit(cloudBackupEvent, status({ sync_error: "server_unreachable", unsent: false })));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("closing without waiting cancels first; Escape does nothing", async () => {
    answer("cloud_backup_state", status({ busy: { phase: "syncing", done: 0, total: 0 } }));
    answer("cloud_backup_cancel", true);
    const onClose = vi.fn();
    render(<SyncClosingDialog onClose={onClose} />);
    await flush();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Close without waiting" }));
    await flush();
    expect(commandNames()).toContain("cloud_backup_cancel");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("never waits forever: past its bound it offers to close with a warning", async () => {
    vi.useFakeTimers();
    answer("cloud_backup_state", status({ busy: { phase: "syncing", done: 0, total: 0 } }));
    answer("cloud_backup_cancel", true);
    const onClose = vi.fn();
    render(<SyncClosingDialog onClose={onClose} />);
    await flush();
    act(() => void vi.advanceTimersByTime(CLOSING_BOUND_MS - 1));
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.getByRole("alert")).toHaveTextContent("this computer's changes stay unsent");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await flush();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

const list: CloudBackups = {
  backups: [
    { id: "b1", device_name: "Office", this_device: true, created_at: "2026-12-13T10:00:00Z", size_bytes: 2048 },
    { id: "b2", device_name: "Laptop", this_device: false, created_at: "2026-12-12T10:00:00Z", size_bytes: 1_048_576 },
  ],
  used_bytes: 1_050_624,
  quota_bytes: 10_737_418_240,
  keep: 3,
};

describe("the cloud panel", () => {
  it("lists the backups, asks before deleting, and deletes then loads the list again", async () => {
    answer("cloud_backup_state", status({ last_success: "2026-12-13T10:00:00Z" }));
    answer("cloud_backups", list);
    answer("cloud_backup_delete", null);
    const onRestore = vi.fn();
    render(<CloudPanel onRestore={onRestore} />);
    expect(await screen.findByText(/this computer · 2 KB/)).toBeInTheDocument();
    expect(screen.getByText(/Laptop · 1.0 MB/)).toBeInTheDocument();
    expect(screen.getByText("Space used: 1.0 MB of 10.00 GB. The 3 most recent backups of each computer are kept.")).toBeInTheDocument();

    const row = (id: string) => document.querySelector(`[data-cloud-backup=${id}]`) as HTMLElement;
    fireEvent.click(row("b2").querySelector("button:last-child")!);
    expect(row("b2")).toHaveTextContent("Delete this backup from the cloud?");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(commandNames()).not.toContain("cloud_backup_delete");

    fireEvent.click(row("b2").querySelector("button:last-child")!);
    const buttons = row("b2").querySelectorAll("button");
    fireEvent.click(buttons[buttons.length - 1]);
    await flush();
    expect(commandNames().filter((name) => name === "cloud_backups")).toHaveLength(2);

    fireEvent.click(row("b1").querySelector("button")!);
    expect(onRestore).toHaveBeenCalledWith("b1");
  });

  it("before this computer is linked says so, disables what needs the account and asks for no list", async () => {
    answer("cloud_backup_state", status({ activated: false, auto: false, sync: false }));
    answer("cloud_backups", list);
    render(<CloudPanel onRestore={() => {}} />);
    expect(await screen.findByText("This computer is not linked to a cloud account: cloud backups and sync are not available here.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Back up to the cloud now/ })).toBeDisabled();
    for (const box of screen.getAllByRole("checkbox")) expect(box).toBeDisabled();
    await flush();
    expect(commandNames()).not.toContain("cloud_backups");
    expect(screen.queryByRole("alert")).toBeNull();

    // linked later (the status event): the panel opens up and reads the list
    act(() => emit(cloudBackupEvent, status()));
    await screen.findByText(/Laptop/);
    expect(document.querySelector("[data-cloud-not-linked]")).toBeNull();
    expect(screen.getByRole("button", { name: /Back up to the cloud now/ })).toBeEnabled();
  });

  it("ends the sync line with one full stop when the time already ends in one", async () => {
    await i18n.changeLanguage("es");
    answer("cloud_backup_state", status({ last_sync: "2026-12-14T19:12:00Z" }));
    answer("cloud_backups", list);
    render(<CloudPanel onRestore={() => {}} />);
    await screen.findByText(/Laptop/);
    expect(document.querySelector("[data-sync-line]")!.textContent).toBe("Sincronizada por última vez: 14 dic 2026, 7:12 p. m.");
    await i18n.changeLanguage("en");
    expect(document.querySelector("[data-sync-line]")!.textContent).toBe("Last synced: Dec 14, 2026, 7:12 PM.");
  });

  it("during a download offers no cancel or progress but disables backing up and restoring", async () => {
    answer("cloud_backup_state", status({ busy: { phase: "downloading", done: 5, total: 10 } }));
    answer("cloud_backups", list);
    const { container } = render(<CloudPanel onRestore={() => {}} />);
    await screen.findByText(/Laptop/);
    expect(screen.getByRole("button", { name: /Back up to the cloud now/ })).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    expect(container.querySelector("[data-cloud-progress]")).toBeNull();
    for (const button of screen.getAllByRole("button", { name: "Restore" })) expect(button).toBeDisabled();
  });

  it("loads the list again when a transfer ends, and shows the sync line and stored failures", async () => {
    answer("cloud_backup_state", status({ busy: { phase: "uploading", done: 1, total: 4 } }));
    answer("cloud_backups", list);
    render(<CloudPanel onRestore={() => {}} />);
    await screen.findByText(/Laptop/);
    expect(screen.getByText("1 B / 4 B · 25%")).toBeInTheDocument();
    act(() => emit(cloudBackupEvent, status({ last_error: "cloud_unavailable", unsent: true, sync_error: "mystery" })));
    await flush();
    expect(commandNames().filter((name) => name === "cloud_backups")).toHaveLength(2);
    expect(screen.getByRole("alert")).toHaveTextContent(
      "The last cloud backup didn't work: Cloud backups aren't available right now.",
    );
    expect(document.querySelector("[data-sync-line]")).toHaveTextContent(
      "Not synced yet. This computer has changes that haven't been sent yet.The last try didn't finish: An unexpected error occurred. It will try again.",
    );
  });

  it("names the changes receiving is stopped at, why and what to do, until a pass merges them", async () => {
    const refused = (extra: Partial<SyncRefused> = {}): SyncRefused => ({
      device: "Laptop", this_device: false, created_at: "2026-12-14T19:12:00Z", reason: "newer",
      code: "database_newer_than_app", ...extra,
    });
    answer("cloud_backup_state", status({ sync_error: "database_newer_than_app", sync_refused: refused() }));
    answer("cloud_backups", list);
    render(<CloudPanel onRestore={() => {}} />);
    await screen.findByText(/this computer · 2 KB/);
    const notice = () => document.querySelector("[data-sync-refused]");
    expect(notice()).toHaveTextContent(
      "The changes made on Laptop on Dec 14, 2026, 7:12 PM couldn't be combined with this computer's data." +
        "They were made by a newer version of Pendrel." +
        "Update Pendrel on this computer: they're combined at the next sync after that.",
    );
    // The notice explains the stored failure: the sync line does not say it a second time.
    expect(document.querySelector("[data-sync-line]")).toHaveTextContent(/^Not synced yet\.$/);

    // Each reason says why and what to do; a time that does not read is left out.
    const cases: [Partial<SyncRefused>, string][] = [
      [{ reason: "refused", code: "validation" }, "values this version of Pendrel doesn't accept"],
      [{ reason: "damaged", code: "crypto", created_at: null }, "The changes made on Laptop couldn't be combined"],
      [{ reason: "other_data", code: "sync_other_data", this_device: true, created_at: "garbage" },
        "The changes made on this computer couldn't be combined"],
      [{ reason: "other_data", code: "sync_other_data" }, "restore a backup from one on the other once"],
      [{ reason: "damaged", code: "io" }, "If this message stays, contact Pendrel support."],
    ];
    for (const [extra, text] of cases) {
      act(() => emit(cloudBackupEvent, status({ sync_error: extra.code, sync_refused: refused(extra) })));
      expect(notice()).toHaveTextContent(text);
      expect(notice()).toHaveAttribute("data-sync-refused", extra.reason);
    }

    // A later failure of another kind is said beside it.
    act(() => emit(cloudBackupEvent, status({ sync_error: "server_unreachable", sync_refused: refused() })));
    expect(document.querySelector("[data-sync-line]")).toHaveTextContent("The last try didn't finish");
    expect(notice()).not.toBeNull();

    await i18n.changeLanguage("es");
    expect(notice()).toHaveTextContent("Actualice Pendrel en esta computadora");
    await i18n.changeLanguage("en");

    // A pass that merges them: the status no longer names them and the notice goes.
    act(() => emit(cloudBackupEvent, status({ last_sync: "2026-12-14T19:20:00Z" })));
    expect(notice()).toBeNull();
  });

  // A failure the full disk caused keeps its code and says so in its detail: the lines say what
  // to do instead of a bare database or disk error.
  // A backup is made in the data folder: never "a copy saved on the disk you chose".
  it.each([
    ["a sync", "en", { sync_error: "database", sync_error_detail: "disk_full" }, "[data-sync-line]", "The last sync couldn't finish because the disk is full."],
    ["a backup", "en", { last_error: "io", last_error_detail: "disk_full" }, '[role="alert"]',
      "The last cloud backup didn't work: The disk that holds Pendrel's data folder is full. Free space on it: empty the trash, delete or move files you no longer need."],
    ["a backup", "es", { last_error: "database", last_error_detail: "disk_full" }, '[role="alert"]',
      "La última copia en la nube no se pudo hacer: El disco que guarda la carpeta de datos de Pendrel está lleno. Libere espacio en él"],
  ])("%s that failed on a full disk says the disk was full (%s)", async (_what, language, extra, where, said) => {
    await i18n.changeLanguage(language);
    answer("cloud_backup_state", status(extra));
    answer("cloud_backups", list);
    render(<CloudPanel onRestore={() => {}} />);
    await screen.findByText(/Laptop/);
    expect(document.querySelector(where)).toHaveTextContent(said);
    expect(document.querySelector(where)?.textContent).not.toMatch(/you chose|que eligió|could not be saved|no se pudo guardar/);
  });

  // Nothing in the section starts a sync: its line says that the sync runs again by itself, and
  // never asks the lawyer to try again, nor speaks of a save or of the research service.
  describe.each([
    ["en", /\b(then|and) try again\b|\btry again later\b|\bsaved\b|CourtListener/i],
    ["es", /intent(e|arlo) de nuevo|vuelva a intentarlo|no se pudo guardar|CourtListener/i],
  ])("a sync's stored failure, in %s", (language, promise) => {
    it.each<[string, Partial<CloudStatus>, RegExp]>([
      ["a full database", { sync_error: "database", sync_error_detail: "disk_full" }, /every few minutes and finishes once there is space|cada pocos minutos y se completa cuando haya espacio/],
      ["a full disk under the work folder", { sync_error: "io", sync_error_detail: "disk_full" }, /because the disk is full|porque el disco está lleno/],
      ["a server's error", { sync_error: "server" }, /server answered with an error|servidor de Pendrel respondió/],
      ["the service's limit", { sync_error: "rate_limited" }, /cloud service is limiting|servicio en la nube está limitando/],
      ["an unreachable server", { sync_error: "server_unreachable" }, /Couldn't reach Pendrel|No se pudo conectar con Pendrel/],
    ])("%s says what happened and that the sync comes back by itself", async (_what, extra, said) => {
      await i18n.changeLanguage(language);
      answer("cloud_backup_state", status(extra));
      answer("cloud_backups", list);
      render(<CloudPanel onRestore={() => {}} />);
      await flush();
      const line = document.querySelector("[data-sync-line]")!.textContent!;
      expect(line).toMatch(said);
      expect(line).not.toMatch(promise);
    });

    // Said while a closing window waits for its last sync, which will not run again before the
    // next start: the reason alone, in the sync's words.
    it("the closing dialog gives a full disk as the sync's reason", async () => {
      await i18n.changeLanguage(language);
      answer("cloud_backup_state", status({ busy: { phase: "syncing", done: 0, total: 0 } }));
      render(<SyncClosingDialog onClose={() => {}} />);
      await flush();
      act(() => emit(cloudBackupEvent, status({ sync_error: "database", sync_error_detail: "disk_full", unsent: true })));
      const alert = screen.getByRole("alert").textContent!;
      expect(alert).toContain(i18n.t("cloud.reason.diskFull"));
      expect(alert).not.toMatch(promise);
    });
  });

  it("fills the figures of a stored quota failure from the list, and leaves them out without one", async () => {
    answer("cloud_backup_state", status({ last_error: "cloud_quota", sync_error: "cloud_too_large" }));
    answer("cloud_backups", list);
    const { unmount } = render(<CloudPanel onRestore={() => {}} />);
    await screen.findByText(/Laptop/);
    expect(screen.getByRole("alert")).toHaveTextContent(
      "The last cloud backup didn't work: Your cloud space is full (1.0 MB of 10.00 GB). Delete backups you no longer need.",
    );
    // This list gives no largest size.
    expect(document.querySelector("[data-sync-line]")).toHaveTextContent(
      "The last try didn't finish: The backup is larger than the cloud allows. It will try again.",
    );
    unmount();

    resetFakeBridge();
    answer("cloud_backup_state", status({ last_error: "cloud_quota" }));
    answer("cloud_backups", () => {
      throw commandError("server_unreachable");
    });
    render(<CloudPanel onRestore={() => {}} />);
    await flush();
    const alerts = screen.getAllByRole("alert").map((alert) => alert.textContent);
    expect(alerts).toContain(
      "The last cloud backup didn't work: Your cloud space is full. Delete backups you no longer need.",
    );
    expect(alerts.join(" ")).not.toContain("{{");
  });

  // An answer and the events come by different ways: one built before the pass's last event may
  // come after it, and the line would say "Not synced yet." for good.
  describe("keeps the newer status whichever comes last", () => {
    const syncing = { busy: { phase: "syncing" as const, done: 0, total: 0 } };
    const synced = { last_sync: "2026-12-14T09:00:00Z" };
    it.each<[string, Partial<CloudStatus>, Partial<CloudStatus>[], RegExp]>([
      ["an older answer of the switch", { serial: 3 }, [{ serial: 4, ...syncing }, { serial: 5, ...synced }], /^Last synced:/],
      ["a newer answer of the switch", { serial: 6, ...synced }, [{ serial: 4, ...syncing }], /^Last synced:/],
      ["an answer without a number", { serial: undefined }, [{ serial: 5, ...synced }], /^Not synced yet\./],
    ])("%s", async (_what, late, events, line) => {
      answer("cloud_backup_state", status({ sync: false, serial: 1 }));
      answer("cloud_backups", list);
      const switched = deferred<CloudStatus>();
      answer("cloud_sync_set", () => switched.promise);
      render(<CloudPanel onRestore={() => {}} />);
      await screen.findByText(/Laptop/);
      fireEvent.click(document.querySelector("input[name=cloud-sync]")!);
      for (const event of events) act(() => emit(cloudBackupEvent, status(event)));
      await act(async () => switched.resolve(status(late)));
      await flush();
      expect(document.querySelector("[data-sync-line]")!.textContent).toMatch(line);
    });

    it("the first reading, come after an event", async () => {
      const first = deferred<CloudStatus>();
      answer("cloud_backup_state", () => first.promise);
      answer("cloud_backups", list);
      render(<CloudPanel onRestore={() => {}} />);
      act(() => emit(cloudBackupEvent, status({ serial: 8, ...synced })));
      await act(async () => first.resolve(status({ serial: 7 })));
      await flush();
      expect(document.querySelector("[data-sync-line]")!.textContent).toMatch(/^Last synced:/);
    });
  });

  it("a switch sets its status at once; a failed call shows its error and keeps the list", async () => {
    answer("cloud_backup_state", status({ sync: false }));
    answer("cloud_backups", list);
    answer("cloud_sync_set", status({ sync: true, last_sync: "2026-12-14T09:00:00Z" }));
    answer("cloud_backup_now", () => {
      throw commandError("cloud_busy");
    });
    render(<CloudPanel onRestore={() => {}} />);
    await screen.findByText(/Laptop/);
    const syncBox = document.querySelector("input[name=cloud-sync]") as HTMLInputElement;
    expect(syncBox.checked).toBe(false);
    fireEvent.click(syncBox);
    await flush();
    expect(syncBox.checked).toBe(true);
    expect(document.querySelector("[data-sync-line]")).toHaveTextContent("Last synced:");
    fireEvent.click(screen.getByRole("button", { name: /Back up to the cloud now/ }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("A cloud backup is already in progress.");
    expect(screen.getByText(/Laptop/)).toBeInTheDocument();
  });
});

// The service that limits requests here is the cloud service: no text of the cloud names the
// research service's.
describe("the cloud service's limit", () => {
  const limited = commandError("rate_limited", { retry_after: 30 });
  it.each<[string, () => Promise<void>]>([
    ["a stored backup failure", async () => {
      answer("cloud_backup_state", status({ last_error: "rate_limited" }));
      answer("cloud_backups", list);
      render(<CloudPanel onRestore={() => {}} />);
    }],
    ["a backup started and refused", async () => {
      answer("cloud_backup_state", status());
      answer("cloud_backups", list);
      answer("cloud_backup_now", () => Promise.reject(limited));
      render(<CloudPanel onRestore={() => {}} />);
      await screen.findByText(/Laptop/);
      fireEvent.click(screen.getByRole("button", { name: /Back up to the cloud now/ }));
    }],
    ["the list of backups refused", async () => {
      answer("cloud_backup_state", status());
      answer("cloud_backups", () => Promise.reject(limited));
      render(<CloudPanel onRestore={() => {}} />);
    }],
    ["a fetch refused", async () => {
      answer("cloud_backup_state", status());
      answer("cloud_backups", list);
      answer("cloud_backup_fetch", () => Promise.reject(limited));
      render(<CloudBackupPicker onChosen={() => {}} onCancel={() => {}} />);
      await screen.findByText(/Office/);
      fireEvent.click(document.querySelector("[data-cloud-pick=b1] button")!);
    }],
  ])("%s says so", async (_what, show) => {
    await show();
    await flush();
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent("The cloud service is limiting this computer's requests for now.");
    expect(alert.textContent).not.toMatch(/CourtListener|search again/);
  });
});

describe("the cloud backup picker", () => {
  it("fetches the chosen backup and hands over its answer", async () => {
    answer("cloud_backup_state", status());
    answer("cloud_backups", list);
    const fetch = deferred<unknown>();
    answer("cloud_backup_fetch", () => fetch.promise);
    const onChosen = vi.fn();
    render(<CloudBackupPicker onChosen={onChosen} onCancel={() => {}} />);
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    // The picker names every computer, this one too.
    expect(await screen.findByText(/Office · 2 KB/)).toBeInTheDocument();
    fireEvent.click(document.querySelector("[data-cloud-pick=b2] button")!);
    await flush();
    expect(screen.getByText("Once downloaded, the whole backup is checked.")).toBeInTheDocument();
    fetch.resolve({ token: 7, summary: { archives: 2 } });
    await flush();
    expect(onChosen).toHaveBeenCalledWith({ token: 7, summary: { archives: 2 } });
  });

  it("cancel stops a running fetch, whose error then shows with the list; otherwise it leaves", async () => {
    answer("cloud_backup_state", status());
    answer("cloud_backups", list);
    answer("cloud_backup_cancel", true);
    const fetch = deferred<unknown>();
    answer("cloud_backup_fetch", () => fetch.promise);
    const onCancel = vi.fn();
    render(<CloudBackupPicker onChosen={() => {}} onCancel={onCancel} />);
    await screen.findByText(/Office/);
    fireEvent.click(document.querySelector("[data-cloud-pick=b1] button")!);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(commandNames()).toContain("cloud_backup_cancel");
    expect(onCancel).not.toHaveBeenCalled();
    fetch.reject(commandError("cancelled"));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("Cancelled.");
    expect(screen.getByText(/Laptop/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("an empty list says so", async () => {
    answer("cloud_backup_state", status());
    answer("cloud_backups", { ...list, backups: [] });
    render(<CloudBackupPicker onChosen={() => {}} onCancel={() => {}} />);
    expect(await screen.findByText("No cloud backups yet.")).toBeInTheDocument();
  });
});
