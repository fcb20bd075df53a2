import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("./testing/fakeBridge")).bridgeModule);

import {
  isArchiveSessionOpen,
  noArchiveSessionOpen,
  registerSaveBeforeClose,
  resetCloseRegistryForTests,
  runSaveBeforeClose,
  setArchiveSessionOpen,
} from "../frame/closeRegistry";
import { answer, commandNames, emit, resetFakeBridge } from "./testing/fakeBridge";
import { closeRequestedEvent, destroyWindowCommand, onCloseRequested } from "./windowShell";

beforeEach(() => {
  resetCloseRegistryForTests();
  resetFakeBridge();
});
afterEach(() => vi.restoreAllMocks());

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("save-before-close registry", () => {
  it("with nothing registered completes at once as saved", async () => {
    await expect(runSaveBeforeClose()).resolves.toBe(true);
  });

  it("starts every save together and waits for all of them", async () => {
    const started: string[] = [];
    let finishSlow!: () => void;
    registerSaveBeforeClose(() => {
      started.push("slow");
      return new Promise<void>((resolve) => (finishSlow = resolve));
    });
    registerSaveBeforeClose(async () => {
      started.push("fast");
    });
    let done = false;
    const run = runSaveBeforeClose().then((saved) => {
      done = true;
      return saved;
    });
    await flush();
    expect(started).toEqual(["slow", "fast"]);
    expect(done).toBe(false);
    finishSlow();
    await expect(run).resolves.toBe(true);
  });

  it("a failing save does not stop the others, is logged, and makes the whole answer false", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const other = vi.fn(async () => {});
    registerSaveBeforeClose(async () => {
      throw new Error("disk full");
    });
    registerSaveBeforeClose(other);
    await expect(runSaveBeforeClose()).resolves.toBe(false);
    expect(other).toHaveBeenCalledTimes(1);
    expect(log).toHaveBeenCalledWith("save before close failed", new Error("disk full"));
  });

  it("holds the same callback once, and forgets it when removed", async () => {
    const save = vi.fn(async () => {});
    const remove = registerSaveBeforeClose(save);
    registerSaveBeforeClose(save);
    await runSaveBeforeClose();
    expect(save).toHaveBeenCalledTimes(1);
    remove();
    await runSaveBeforeClose();
    expect(save).toHaveBeenCalledTimes(1);
  });

  it("the archive-session flag answers what the frame set", () => {
    expect(noArchiveSessionOpen()).toBe(true);
    setArchiveSessionOpen(true);
    expect(isArchiveSessionOpen()).toBe(true);
    expect(noArchiveSessionOpen()).toBe(false);
  });
});

describe("window close requests", () => {
  it.each([
    ["a held request keeps the window", async () => true, false, false],
    ["a request let through destroys the window", async () => false, false, true],
    ["a failing handler destroys the window when no session is open", async () => { throw new Error("x"); }, false, true],
    ["a failing handler keeps the window while a session is open", async () => { throw new Error("x"); }, true, false],
  ])("%s", async (_name, handler, sessionOpen, destroyed) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    answer(destroyWindowCommand, null);
    setArchiveSessionOpen(sessionOpen);
    const stop = onCloseRequested(handler);
    emit(closeRequestedEvent, null);
    await flush();
    expect(commandNames().includes(destroyWindowCommand)).toBe(destroyed);
    stop();
  });
});
