import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import type { ChosenBackup } from "../api";
import { answer, calls, commandError, commandNames, fail, resetFakeBridge } from "../app/testing/fakeBridge";
import i18n from "../i18n";
import { BackupSection } from "./BackupSection";
import { RestoreDialog } from "./RestoreDialog";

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
  fireEvent.click(button("Choose file"));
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
    expect(calls.filter((c) => c.command !== "choose_backup").map((c) => [c.command, c.args])).toEqual([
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

describe("settings backup section", () => {
  const context = {
    status: {} as never, profile: {} as never, onProfileSaved: vi.fn(), onRestored: vi.fn(),
  };

  it("creating a backup shows where it was saved; a cancelled dialog shows nothing; a failure its text", async () => {
    answer("create_backup", { path: "/media/usb/Pendrel-respaldo-2026-03-01.pendrel", summary: chosen(0, 1).summary });
    render(<BackupSection {...context} />);
    fireEvent.click(button("Create backup"));
    expect(await screen.findByText("Backup saved: /media/usb/Pendrel-respaldo-2026-03-01.pendrel")).toBeInTheDocument();
    answer("create_backup", null);
    fireEvent.click(button("Create backup"));
    await waitFor(() => expect(screen.queryByText(/Backup saved/)).not.toBeInTheDocument());
    expect(screen.queryByText("Creating backup…")).not.toBeInTheDocument();
    fail("create_backup", "io");
    fireEvent.click(button("Create backup"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Disk read/write error.");
    expect(commandNames()).toEqual(["create_backup", "create_backup", "create_backup"]);
  });

  it("opens the restore dialog", async () => {
    render(<BackupSection {...context} />);
    fireEvent.click(button("Restore a backup"));
    expect(await screen.findByRole("dialog")).toHaveTextContent("It is fully checked before anything changes.");
  });
});
