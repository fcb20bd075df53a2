import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import type { ChosenBackup } from "../api";
import { closeWays, expectAskedBeforeDiscard, expectClosedAtOnce } from "../app/testing/discard";
import { answer, calls, commandError, commandNames, fail, resetFakeBridge } from "../app/testing/fakeBridge";
import i18n from "../i18n";
import { BackupSection } from "./BackupSection";
import { RestoreDialog } from "./RestoreDialog";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const chosen = (attachments: number, total_size: number): ChosenBackup => ({
  token: 9007199254740991,
  summary: {
    created_at: "2026-03-01T10:00:00Z", app_version: "1.0.0", schema_version: 12, firm_name: "Bufete Pérez",
    attachments, total_size,
  },
});
const unlocked = { migration: { from: 12, to: 12, backup: null } };

beforeEach(async () => {
  resetFakeBridge();
  await act(() => i18n.changeLanguage("en"));
});
afterEach(() => vi.restoreAllMocks());

const button = (name: string) => screen.getByRole("button", { name });

function openDialog(props: Partial<Parameters<typeof RestoreDialog>[0]> = {}) {
  const handlers = { onCancel: vi.fn(), onRestored: vi.fn(), onLocked: vi.fn() };
  render(<RestoreDialog hasData {...handlers} {...props} />);
  return handlers;
}

async function choose() {
  // Chosen inside act: the stand-in backend answers within one turn of the event loop, and the
  // act then shows the verified backup with the dialog's effects run (its Escape handling is
  // set up by one), as a person would find it.
  await act(async () => {
    fireEvent.click(button("Choose file"));
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  await screen.findByText("Backup verified");
}

describe("restore dialog", () => {
  it("shows what the verified backup holds, in the size format and plural forms", async () => {
    const cases: [number, number, string][] = [
      [1, 1536, "1 attachment · 2 KB"],
      [0, 1023, "0 attachments · 1023 B"],
      [2, 5347737, "2 attachments · 5.1 MB"],
    ];
    for (const [count, size, text] of cases) {
      resetFakeBridge();
      answer("choose_backup", chosen(count, size));
      const { unmount } = render(<RestoreDialog hasData={false} onCancel={vi.fn()} onRestored={vi.fn()} />);
      await choose();
      expect(screen.getByText(text)).toBeInTheDocument();
      expect(screen.getByText(/Bufete Pérez · /)).toBeInTheDocument();
      expect(screen.queryByText(/kept in a “previous-…” folder/)).not.toBeInTheDocument();
      unmount();
    }
  });

  it("a cancelled file dialog keeps the pick view; a refused file shows its error there", async () => {
    answer("choose_backup", null);
    openDialog();
    fireEvent.click(button("Choose file"));
    await waitFor(() => expect(button("Choose file")).toBeEnabled());
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    fail("choose_backup", "validation");
    fireEvent.click(button("Choose file"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Please check the information entered.");
  });

  it("restores with the token and password, then unlocks with the same password", async () => {
    answer("choose_backup", chosen(2, 100));
    let attempts = 0;
    answer("restore_backup", () => {
      attempts += 1;
      if (attempts === 1) throw commandError("invalid_password");
      return "/data/previous-20260301-100000";
    });
    answer("unlock", unlocked);
    const { onRestored } = openDialog();
    await choose();
    expect(screen.getByText(/kept in a “previous-…” folder/)).toBeInTheDocument();
    expect(button("Restore")).toBeDisabled();
    fireEvent.change(screen.getByLabelText(/^The backup's password/), { target: { value: "secret pw" } });
    fireEvent.click(button("Restore"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Wrong password.");
    expect(screen.getByLabelText(/^The backup's password/)).toHaveValue("secret pw");
    fireEvent.click(button("Restore"));
    await waitFor(() => expect(onRestored).toHaveBeenCalledWith(unlocked, "/data/previous-20260301-100000"));
    const restoring = calls.filter((c) => c.command !== "choose_backup" && c.command !== "cloud_backup_state");
    expect(restoring.map((c) => [c.command, c.args])).toEqual([
      ["restore_backup", { token: 9007199254740991, password: "secret pw" }],
      ["restore_backup", { token: 9007199254740991, password: "secret pw" }],
      ["unlock", { password: "secret pw" }],
    ]);
  });

  it("when the restored data cannot be opened, hands over to the unlock screen", async () => {
    answer("choose_backup", chosen(0, 10));
    answer("restore_backup", null);
    fail("unlock", "migration_failed");
    const { onLocked, onRestored } = openDialog();
    await choose();
    fireEvent.change(screen.getByLabelText(/^The backup's password/), { target: { value: "pw" } });
    fireEvent.click(button("Restore"));
    await waitFor(() => expect(onLocked).toHaveBeenCalled());
    expect(onRestored).not.toHaveBeenCalled();
  });
});

describe("giving a restore up", () => {
  const gaveUp = () => calls.filter((c) => c.command === "cancel_restore").map((c) => c.args);

  it("a chosen backup is given up when the dialog goes without restoring it, never after its restore", async () => {
    answer("choose_backup", chosen(1, 10));
    answer("cancel_restore", false);
    const first = openDialog();
    await choose();
    cleanup();
    expect(gaveUp()).toEqual([{ token: 9007199254740991 }]);
    expect(first.onRestored).not.toHaveBeenCalled();

    resetFakeBridge();
    answer("choose_backup", chosen(1, 10));
    answer("restore_backup", null);
    answer("unlock", unlocked);
    const second = openDialog();
    await choose();
    fireEvent.change(screen.getByLabelText(/^The backup's password/), { target: { value: "pw" } });
    fireEvent.click(button("Restore"));
    await waitFor(() => expect(second.onRestored).toHaveBeenCalled());
    cleanup();
    expect(gaveUp()).toEqual([]);
  });

  it("closing while a file is checked stops the check; a choice answered after the dialog went is given up", async () => {
    const check = deferred<ChosenBackup>();
    answer("choose_backup", () => check.promise);
    answer("cancel_restore", true);
    const { onCancel } = openDialog();
    fireEvent.click(button("Choose file"));
    expect(await screen.findByRole("button", { name: "Checking…" })).toBeDisabled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(gaveUp()).toEqual([{ token: null }]);
    cleanup();
    await act(async () => check.resolve(chosen(0, 1)));
    expect(gaveUp()).toEqual([{ token: null }, { token: 9007199254740991 }]);
  });

  it("a restore asked to stop closes the dialog once it answers cancelled, and goes on when it finished", async () => {
    for (const outcome of ["cancelled", "finished"]) {
      resetFakeBridge();
      const restore = deferred<string | null>();
      answer("choose_backup", chosen(1, 10));
      answer("restore_backup", () => restore.promise);
      answer("cancel_restore", true);
      answer("unlock", unlocked);
      const { onCancel, onRestored } = openDialog();
      await choose();
      fireEvent.change(screen.getByLabelText(/^The backup's password/), { target: { value: "pw" } });
      fireEvent.click(button("Restore"));
      fireEvent.click(button("Cancel"));
      expect(gaveUp()).toEqual([{ token: null }]);
      expect(button("Cancel")).toBeDisabled();
      expect(onCancel).not.toHaveBeenCalled();
      if (outcome === "cancelled") {
        await act(async () => restore.reject(commandError("cancelled")));
        await waitFor(() => expect(onCancel).toHaveBeenCalledTimes(1));
        expect(onRestored).not.toHaveBeenCalled();
      } else {
        await act(async () => restore.resolve(null));
        await waitFor(() => expect(onRestored).toHaveBeenCalledWith(unlocked, null));
        expect(onCancel).not.toHaveBeenCalled();
      }
      cleanup();
    }
  });
});

describe("restore dialog with a typed password", () => {
  it.each(closeWays(() => button("Cancel")))("asks before %s drops it", async (_how, close) => {
    answer("choose_backup", chosen(1, 10));
    const { onCancel } = openDialog();
    await choose();
    expectClosedAtOnce(close, onCancel);
    fireEvent.change(screen.getByLabelText(/^The backup's password/), { target: { value: "pw" } });
    expectAskedBeforeDiscard(close, onCancel);
  });
});

describe("settings backup section", () => {
  const context = {
    status: {} as never, profile: {} as never, onProfileSaved: vi.fn(), onRestored: vi.fn(),
  };
  const cloudStatus = {
    activated: true, busy: null, auto: false, last_success: null, last_error: null, sync: false,
    last_sync: null, sync_error: null, unsent: false,
  };
  const cloudList = {
    backups: [{ id: "c1", device_name: "Office", this_device: false, created_at: "2026-03-01T10:00:00Z", size_bytes: 4096 }],
    used_bytes: 4096, quota_bytes: 1_073_741_824, keep: 3,
  };
  beforeEach(() => {
    answer("cloud_backup_state", cloudStatus);
    answer("cloud_backups", cloudList);
  });
  const localCommands = () => commandNames().filter((name) => !name.startsWith("cloud_"));

  it("creating a backup shows where it was saved; a cancelled dialog shows nothing; a failure its text", async () => {
    answer("create_backup", { path: "/media/usb/Pendrel-respaldo-2026-03-01.pendrel", summary: chosen(0, 1).summary });
    render(<BackupSection {...context} />);
    fireEvent.click(button("Create backup"));
    expect(await screen.findByText("Backup saved: /media/usb/Pendrel-respaldo-2026-03-01.pendrel")).toBeInTheDocument();
    answer("create_backup", null);
    fireEvent.click(button("Create backup"));
    // The click replaces the saved line with the progress line at once; the cancelled
    // dialog's answer then clears that too.
    expect(screen.getByText("Creating backup…")).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByText("Creating backup…")).not.toBeInTheDocument());
    expect(screen.queryByText(/Backup saved/)).not.toBeInTheDocument();
    fail("create_backup", "io");
    fireEvent.click(button("Create backup"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Disk read/write error.");
    expect(localCommands()).toEqual(["create_backup", "create_backup", "create_backup"]);
  });

  it("opens the restore dialog", async () => {
    render(<BackupSection {...context} />);
    fireEvent.click(button("Restore a backup"));
    expect(await screen.findByRole("dialog")).toHaveTextContent("It is fully checked before anything changes.");
  });

  it("a cloud backup's restore button opens the dialog, which fetches that backup and asks for its password", async () => {
    const fetch = deferred<ChosenBackup>();
    answer("cloud_backup_fetch", () => fetch.promise);
    render(<BackupSection {...context} />);
    fireEvent.click(await screen.findByRole("button", { name: "Restore" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog.querySelector("[data-cloud-fetch]")).not.toBeNull();
    fetch.resolve(chosen(0, 2));
    expect(await screen.findByLabelText(/^The backup's password/)).toBeInTheDocument();
    expect(calls.filter((call) => call.command === "cloud_backup_fetch")).toEqual([
      { command: "cloud_backup_fetch", args: { id: "c1" } },
    ]);
  });

  it("Escape during the cloud fetch cancels it and closes the dialog", async () => {
    answer("cloud_backup_fetch", () => new Promise(() => {}));
    answer("cloud_backup_cancel", true);
    render(<BackupSection {...context} />);
    fireEvent.click(await screen.findByRole("button", { name: "Restore" }));
    await screen.findByRole("dialog");
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(commandNames()).toContain("cloud_backup_cancel");
  });
});

describe("the restore dialog's cloud picker", () => {
  it("picks a cloud backup, goes to the password step, and cancel returns to the first screen", async () => {
    answer("cloud_backup_state", null);
    answer("cloud_backups", {
      backups: [{ id: "c9", device_name: "Laptop", this_device: true, created_at: "2026-03-01T10:00:00Z", size_bytes: 10 }],
      used_bytes: 10, quota_bytes: 100, keep: 3,
    });
    answer("cloud_backup_fetch", chosen(0, 3));
    render(<RestoreDialog hasData onCancel={vi.fn()} onRestored={vi.fn()} />);
    fireEvent.click(button("From the cloud"));
    expect(screen.getByRole("dialog")).toHaveTextContent("Choose a cloud backup.");
    expect(await screen.findByText(/Laptop/)).toBeInTheDocument();
    fireEvent.click(button("Cancel"));
    expect(button("Choose file")).toBeInTheDocument();
    fireEvent.click(button("From the cloud"));
    fireEvent.click(await screen.findByRole("button", { name: "Choose" }));
    expect(await screen.findByLabelText(/^The backup's password/)).toBeInTheDocument();
  });

  it("on a computer not linked to a cloud account says why and offers no cloud backup", async () => {
    answer("cloud_backup_state", {
      activated: false, busy: null, auto: false, last_success: null, last_error: null, sync: false,
      last_sync: null, sync_error: null, unsent: false,
    });
    render(<RestoreDialog hasData onCancel={vi.fn()} onRestored={vi.fn()} />);
    await waitFor(() => expect(button("From the cloud")).toBeDisabled());
    expect(button("From the cloud")).toHaveAccessibleDescription(/not linked to a cloud account/);
    expect(button("Choose file")).toBeEnabled();
  });
});
