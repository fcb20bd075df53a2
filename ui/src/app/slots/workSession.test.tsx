import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../bridge", async () => (await import("../testing/fakeBridge")).bridgeModule);

import { answer, calls, commandNames, fail, resetFakeBridge } from "../testing/fakeBridge";
import { elapsedSeconds, openArchiveSession, SessionControls } from "./workSession";

const open = { session: { id: "s1", opened_at: "2026-01-05T10:00:00Z" } };
const heartbeats = () => commandNames().filter((name) => name === "heartbeat").length;

beforeEach(() => {
  resetFakeBridge();
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-01-05T11:02:03Z"));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("running session", () => {
  it("sends a heartbeat at once and every 30 s while shown, and none after it goes", async () => {
    answer("heartbeat", null);
    const { unmount } = render(<SessionControls open={open} />);
    expect(heartbeats()).toBe(1);
    await act(async () => vi.advanceTimersByTime(29_999));
    expect(heartbeats()).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(heartbeats()).toBe(2);
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(heartbeats()).toBe(4);
    unmount();
    await act(async () => vi.advanceTimersByTime(120_000));
    expect(heartbeats()).toBe(4);
  });

  it("keeps beating after a failed heartbeat", async () => {
    fail("heartbeat", "database");
    render(<SessionControls open={open} />);
    await act(async () => vi.advanceTimersByTime(30_000));
    expect(heartbeats()).toBe(2);
  });

  it("shows the time since the session opened, renewed every second", async () => {
    answer("heartbeat", null);
    const { container } = render(<SessionControls open={open} />);
    expect(container).toHaveTextContent("Sesión en curso · 1:02:03");
    await act(async () => vi.advanceTimersByTime(2_000));
    expect(container).toHaveTextContent("1:02:05");
  });

  it("never counts below zero", () => {
    expect(elapsedSeconds("2026-01-05T12:00:00Z", Date.parse("2026-01-05T11:00:00Z"))).toBe(0);
    expect(elapsedSeconds("not a time", 0)).toBe(0);
  });
});

describe("opening an archive", () => {
  it("opens its work session with open_archive", async () => {
    vi.useRealTimers();
    answer("open_archive", { session: { id: "s9" }, archive_name: "Ana", orphaned: false });
    await expect(openArchiveSession("a1")).resolves.toMatchObject({ archive_name: "Ana" });
    expect(calls).toEqual([{ command: "open_archive", args: { id: "a1" } }]);
  });
});
