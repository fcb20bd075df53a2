import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { resetCloseRegistryForTests, setArchiveSessionOpen } from "../frame/closeRegistry";
import { answer, commandError, commandNames, resetFakeBridge } from "../app/testing/fakeBridge";
import i18n from "../i18n";
import { UpdateBanner } from "./UpdateBanner";
import { installUpdate, restartCommand, updaterCheckCommand, updaterInstallCommand } from "./updater";
import { UpdatesSection } from "./UpdatesSection";

async function flush() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

beforeEach(async () => {
  resetFakeBridge();
  resetCloseRegistryForTests();
  await i18n.changeLanguage("en");
});

describe("installUpdate", () => {
  it("backs up first, then installs and restarts", async () => {
    answer("backup_now", "/data/backups/manual-2026.pendrel");
    answer(updaterInstallCommand, null);
    answer(restartCommand, null);
    await installUpdate({ version: "2.0.0" });
    expect(commandNames()).toEqual(["backup_now", updaterInstallCommand, restartCommand]);
  });

  it("a failed backup downloads nothing; an open work session refuses before anything", async () => {
    answer("backup_now", () => {
      throw commandError("locked");
    });
    await expect(installUpdate({ version: "2.0.0" })).rejects.toMatchObject({ code: "locked" });
    expect(commandNames()).toEqual(["backup_now"]);

    resetFakeBridge();
    setArchiveSessionOpen(true);
    await expect(installUpdate({ version: "2.0.0" })).rejects.toThrow("archive session open");
    expect(commandNames()).toEqual([]);
  });
});

describe("the update banner", () => {
  it("shows nothing without an update or when the check fails", async () => {
    for (const check of [() => null, () => Promise.reject("offline")]) {
      resetFakeBridge();
      answer(updaterCheckCommand, check);
      const { container, unmount } = render(<UpdateBanner />);
      await flush();
      expect(container).toBeEmptyDOMElement();
      unmount();
    }
  });

  it("offers the version; later hides it until the screen is built again", async () => {
    answer(updaterCheckCommand, { version: "2.0.0", date: "", body: "" });
    const { unmount } = render(<UpdateBanner />);
    expect(await screen.findByText("New version 2.0.0 available")).toBeInTheDocument();
    expect(screen.getByText("Your data is not modified. A backup is made before updating.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByText("New version 2.0.0 available")).toBeNull();
    unmount();
    render(<UpdateBanner />);
    expect(await screen.findByText("New version 2.0.0 available")).toBeInTheDocument();
  });

  it("shows a failed install's text and lets the user try again", async () => {
    answer(updaterCheckCommand, { version: "2.0.0" });
    answer("backup_now", "/b/manual.pendrel");
    answer(updaterInstallCommand, () => Promise.reject("the downloaded release does not match its digest"));
    render(<UpdateBanner />);
    fireEvent.click(await screen.findByRole("button", { name: "Update now" }));
    expect(screen.getByRole("button", { name: "Updating…" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Later" })).toBeDisabled();
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("An unexpected error occurred.");
    expect(screen.getByRole("button", { name: "Update now" })).toBeEnabled();
    expect(commandNames()).not.toContain(restartCommand);
  });
});

describe("the updates section of settings", () => {
  it("answers up to date, a found version with its install button, or the failed check", async () => {
    answer(updaterCheckCommand, null);
    render(<UpdatesSection />);
    const checkButton = screen.getByRole("button", { name: "Check for updates" });
    fireEvent.click(checkButton);
    expect(await screen.findByText("Pendrel is up to date")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Update now" })).toBeNull();

    answer(updaterCheckCommand, { version: "2.1.0" });
    fireEvent.click(checkButton);
    expect(await screen.findByText("New version 2.1.0 available")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Update now" })).toBeInTheDocument();

    // A failed check keeps the release found before.
    answer(updaterCheckCommand, () => Promise.reject("offline"));
    fireEvent.click(checkButton);
    expect(await screen.findByText("Could not check for updates (offline?)")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Update now" })).toBeInTheDocument();
  });

  it("shows the coded failure of the backup and installs nothing", async () => {
    answer(updaterCheckCommand, { version: "2.1.0" });
    answer("backup_now", () => {
      throw commandError("locked");
    });
    render(<UpdatesSection />);
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    fireEvent.click(await screen.findByRole("button", { name: "Update now" }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent(i18n.t("errors.locked"));
    expect(commandNames()).not.toContain(updaterInstallCommand);
  });
});
