import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("./testing/fakeBridge")).bridgeModule);

import {
  isArchiveSessionOpen,
  joinHeldWork,
  leaveBy,
  noArchiveSessionOpen,
  registerLeaveQuestion,
  registerSaveBeforeClose,
  registerSaveFailedQuestion,
  type FailedSave,
  resetCloseRegistryForTests,
  runSaveBeforeClose,
  setArchiveSessionOpen,
  type HeldWork,
  typedWork,
  type WayOut,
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

describe("the texts typed and not saved", () => {
  // Read once the window can save no more: every screen's texts, each once, none empty; a screen
  // that cannot tell costs only its own.
  it("gathers every screen's texts, each once, past a screen that cannot tell", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const note = { place: { key: "takenFolder.newNote" }, text: "Llamó el perito" };
    joinHeldWork({ unsaved: () => true, typed: () => [note, { place: { key: "takenFolder.details" }, text: "  \n" }] });
    joinHeldWork({ typed: () => { throw new Error("gone"); } });
    joinHeldWork({ save: async () => {}, typed: () => [{ ...note }] });
    const doc = { place: { key: "takenFolder.document", values: { title: "Poder" } }, text: "Poder" };
    joinHeldWork({ save: async () => {}, typed: () => [doc] });
    expect(typedWork()).toEqual([note, doc]);
    expect(console.error).toHaveBeenCalledOnce();
  });
});

describe("the register of unsaved work, on every way out", () => {
  const ways: WayOut[] = ["tab", "view", "lock", "window"];
  const none = () => [];
  const typed = (): HeldWork => ({ unsaved: () => true, typed: none });
  // What is held, and per way out: the question's text when it asks, or null when it goes at once.
  const table: [string, HeldWork[], Record<WayOut, string | null>][] = [
    ["nothing", [], { tab: null, view: null, lock: null, window: null }],
    ["a screen with nothing typed", [{ unsaved: () => false, typed: none }], { tab: null, view: null, lock: null, window: null }],
    ["a save only", [{ save: async () => {} }], { tab: null, view: null, lock: null, window: null }],
    [
      "typed work on a screen",
      [typed()],
      { tab: "common.discardScreenText", view: "common.discardScreenText", lock: "common.discardScreenText", window: "common.discardScreenText" },
    ],
    [
      "a client's drafts, kept over a change of tab",
      [{ unsaved: () => true, typed: none, keptOver: ["tab"], text: "archive.discardDraftsText" }],
      { tab: null, view: "archive.discardDraftsText", lock: "archive.discardDraftsText", window: "archive.discardDraftsText" },
    ],
    [
      "the main views' drafts, kept over a change of tab or view",
      [{ unsaved: () => true, typed: none, keptOver: ["tab", "view"] }],
      { tab: null, view: null, lock: "common.discardScreenText", window: "common.discardScreenText" },
    ],
    [
      "a kept draft and a dialog typed in over it",
      [{ unsaved: () => true, typed: none, keptOver: ["tab", "view"] }, { unsaved: () => true, typed: none, text: "common.discardText" }],
      { tab: "common.discardText", view: "common.discardText", lock: "common.discardScreenText", window: "common.discardScreenText" },
    ],
    [
      "a screen that cannot tell",
      [{ unsaved: () => { throw new Error("gone"); }, typed: none }],
      { tab: "common.discardScreenText", view: "common.discardScreenText", lock: "common.discardScreenText", window: "common.discardScreenText" },
    ],
  ];
  const cases = table.flatMap(([what, held, asks]) => ways.map((way) => [what, way, held, asks[way]] as const));

  it.each(cases)("with %s held, %s: asks %s", async (_what, way, held, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const asked: string[] = [];
    let answerQuestion: (() => void) | null = null;
    registerLeaveQuestion((what, go) => {
      asked.push(what);
      answerQuestion = go;
    });
    for (const work of held) joinHeldWork(work);
    const go = vi.fn();
    leaveBy(way, go);
    await flush();
    if (text === null) {
      expect(asked).toEqual([]);
      expect(go).toHaveBeenCalledTimes(1);
      return;
    }
    // Kept editing: the question is never answered and the way out goes nowhere.
    expect(asked).toEqual([text]);
    expect(go).not.toHaveBeenCalled();
    // Let go: the way out goes on, once.
    answerQuestion!();
    await flush();
    expect(go).toHaveBeenCalledTimes(1);
  });

  it("runs the saves after the question and goes on once they completed; a failed save stops the way out", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const order: string[] = [];
    registerLeaveQuestion((_text, go) => {
      order.push("asked");
      go();
    });
    joinHeldWork(typed());
    let failing = false;
    registerSaveBeforeClose(async () => {
      order.push("saved");
      if (failing) throw new Error("disk full");
    });
    const go = vi.fn(() => order.push("went"));
    const failed = vi.fn();
    leaveBy("window", go, failed);
    await flush();
    expect(order).toEqual(["asked", "saved", "went"]);
    failing = true;
    leaveBy("window", go, failed);
    await flush();
    expect(go).toHaveBeenCalledTimes(1);
    expect(failed).toHaveBeenCalledTimes(1);
  });

  it("puts the saves that failed to the question, named and with why; keeping on stops the way out, going on takes it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const asked: { failures: FailedSave[]; goOn: string; go: () => void; stay: () => void }[] = [];
    registerSaveFailedQuestion((failures, goOn, go, stay) => asked.push({ failures, goOn, go, stay }));
    const disk = new Error("disk full");
    registerSaveBeforeClose(() => Promise.reject(disk), () => ({ key: "documents.unsavedDocument", values: { title: "Poder" } }));
    // A save that cannot name what it keeps is put as the changes on the screen.
    registerSaveBeforeClose(() => Promise.reject(new Error("gone")), () => {
      throw new Error("unmounted");
    });
    registerSaveBeforeClose(async () => {});
    const go = vi.fn();
    const stopped = vi.fn();
    leaveBy("lock", go, stopped);
    await flush();
    expect(asked).toHaveLength(1);
    expect(asked[0].goOn).toBe("lock");
    expect(asked[0].failures).toEqual([
      { what: { key: "documents.unsavedDocument", values: { title: "Poder" } }, error: disk },
      { what: undefined, error: new Error("gone") },
    ]);
    asked[0].stay();
    expect(stopped).toHaveBeenCalledTimes(1);
    expect(go).not.toHaveBeenCalled();

    leaveBy("tab", go, stopped);
    await flush();
    expect(asked[1].goOn).toBe("leave");
    asked[1].go();
    expect(go).toHaveBeenCalledTimes(1);
    expect(stopped).toHaveBeenCalledTimes(1);
  });

  it("work that left the register, or a question taken away, no longer holds a way out", () => {
    const asked = vi.fn();
    const removeQuestion = registerLeaveQuestion(asked);
    const leave = joinHeldWork(typed());
    const go = vi.fn();
    leaveBy("lock", go);
    expect(asked).toHaveBeenCalledTimes(1);
    leave();
    leaveBy("lock", go);
    expect(go).toHaveBeenCalledTimes(1);
    joinHeldWork(typed());
    removeQuestion();
    leaveBy("lock", go);
    expect(asked).toHaveBeenCalledTimes(1);
    expect(go).toHaveBeenCalledTimes(2);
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
