// The X11 helper the window tests use (e2e/tools/x11.py), against windows that are destroyed while
// it looks at them: it skips them, or says they are gone, and never dies of the X error.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

import { python } from "./helpers.mjs";

const x11 = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "tools", "x11.py");

// A small X client: "churn TITLE" keeps 50 windows titled TITLE mapped, destroying the oldest and
// mapping a new one without end (it prints "ready" once the first are there); "one TITLE"
// maps one, prints its id, and destroys it (and prints "destroyed") when its input closes, then
// stays connected until it is ended.
const client = `
import ctypes, ctypes.util, sys
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
for f in (x.XMapWindow, x.XDestroyWindow):
    f.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
def window():
    w = x.XCreateSimpleWindow(d, root, 0, 0, 40, 40, 0, 0, 0)
    x.XStoreName(d, w, sys.argv[2].encode())
    x.XMapWindow(d, w)
    x.XSync(d, 0)
    return w
if sys.argv[1] == "churn":
    alive = [window() for _ in range(50)]
    print("ready", flush=True)
    while True:
        x.XDestroyWindow(d, alive.pop(0))
        alive.append(window())
else:
    w = window()
    print(w, flush=True)
    sys.stdin.read()
    x.XDestroyWindow(d, w)
    x.XSync(d, 0)
    print("destroyed", flush=True)
    # Connected until ended: a new client could otherwise be handed the same ids.
    import signal
    signal.pause()
`;

function tool(...args) {
  return spawnSync(python, [x11, ...args], { encoding: "utf8", timeout: 30000 });
}

/** A window titled `title`, destroyed before this answers: its former id. */
async function destroyedWindow(title, children) {
  const child = spawn(python, ["-c", client, "one", title], { stdio: ["pipe", "pipe", "inherit"] });
  children.push(child);
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const id = (await lines.next()).value;
  child.stdin.end();
  assert.equal((await lines.next()).value, "destroyed");
  return id;
}

describe("the X11 helper of the window tests", () => {
  const children = [];
  after(() => children.forEach((c) => c.kill()));

  it("lists windows of a title while such windows are made and destroyed all the time", async () => {
    const churn = spawn(python, ["-c", client, "churn", "Churned"], { stdio: ["ignore", "pipe", "inherit"] });
    children.push(churn);
    assert.equal((await readline.createInterface({ input: churn.stdout })[Symbol.asyncIterator]().next()).value, "ready");
    // Each listing asks about every window: one destroyed meanwhile is skipped, not fatal.
    for (let i = 0; i < 10; i++) {
      const found = tool("find", "Churned");
      assert.equal(found.status, 0, `listing ${i}: ${found.stderr}`);
      assert.match(found.stdout, /^(\d+\n)*$/);
    }
    churn.kill();
  });

  it("treats a destroyed window as closed, and as a failed drop with a message", async () => {
    const id = await destroyedWindow("Gone", children);
    assert.equal(tool("find", "Gone").stdout, "");
    const close = tool("close", id);
    assert.equal(close.status, 0, close.stderr);
    const drop = tool("drop", id, "/tmp/a.txt");
    assert.equal(drop.status, 3);
    assert.match(drop.stderr, new RegExp(`window ${id} is gone`));
  });
});
