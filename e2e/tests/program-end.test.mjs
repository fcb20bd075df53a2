// How the window tests tell that a program has ended: only once every thread of it has, since its
// open files (the lock on its data folder, its connection to the X server) go with the last one.
// The system shows a process as a zombie as soon as its first thread has ended, and a killed
// program may tear its memory down on another thread for a while after: a test that took that
// for the end started the next Pendrel on a folder still locked.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { processesOf } from "../tools/processes.mjs";
import { closeWindow, processRuns, waitUntil } from "./helpers.mjs";

const lister = fileURLToPath(new URL("../tools/processes.mjs", import.meta.url));
const work = fs.mkdtempSync(path.join(process.env.E2E_WORK ?? os.tmpdir(), "program-end-"));

// A process that locks the folder it is given, as Pendrel locks its data folder, then ends its
// first thread and lives on in a second one until its input closes.
const source = `#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>
static void* last(void* unused) {
  char c;
  while (read(0, &c, 1) > 0) {}
  return unused;
}
int main(int argc, char** argv) {
  int fd = argc > 1 ? open(argv[1], O_RDONLY | O_DIRECTORY) : -1;
  pthread_t thread;
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || pthread_create(&thread, NULL, last, NULL) != 0) return 1;
  puts("locked");
  fflush(stdout);
  pthread_exit(NULL);
}
`;

function build() {
  fs.writeFileSync(path.join(work, "lingering.c"), source);
  const made = spawnSync("cc", ["-pthread", "-o", path.join(work, "lingering"), path.join(work, "lingering.c")],
    { stdio: "ignore" });
  return made.status === 0 ? path.join(work, "lingering") : null;
}
const lingering = build();

/** The process above on `folder`, once its first thread has ended with the folder locked. */
async function lingeringOn(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const child = spawn(lingering, [folder], { stdio: ["pipe", "pipe", "inherit"] });
  let said = "";
  child.stdout.on("data", (data) => (said += data));
  const firstThread = () => fs.readFileSync(`/proc/${child.pid}/stat`, "latin1").replace(/^.*\) /s, "")[0];
  await waitUntil("the folder locked and the first thread ended", () => {
    assert.equal(child.exitCode, null, "the process ended");
    return said === "locked\n" && firstThread() === "Z";
  }, 30000);
  return child;
}

/** Whether `folder` can be locked now (nothing holds it). */
const lockable = (folder) => spawnSync("flock", ["-n", folder, "true"]).status === 0;

describe("the end of a program", { skip: !lingering && "needs a C compiler" }, () => {
  const children = [];
  after(() => {
    for (const child of children) if (child.exitCode === null) child.kill("SIGKILL");
    fs.rmSync(work, { recursive: true, force: true });
  });

  it("counts a process as running while any of its threads does", async () => {
    const child = await lingeringOn(path.join(work, "runs"));
    children.push(child);
    const ended = new Promise((resolve) => child.on("exit", resolve));
    const cases = [
      ["this process", process.pid, true],
      ["a process whose first thread has ended, its second still running", child.pid, true],
      ["no process (an id above the largest the system gives)", 4194304, false],
    ];
    for (const [what, pid, runs] of cases) assert.equal(processRuns(pid), runs, what);
    assert.equal(lockable(path.join(work, "runs")), false, "the folder is still locked");
    // Found by its program through the thread still running, as the runner finds a program to
    // stop before the next file starts.
    assert.deepEqual(processesOf([lingering]), [child.pid], "found by its program");
    const list = (env) => spawnSync(process.execPath, [lister, lingering], { encoding: "utf8", env }).stdout;
    assert.equal(list(process.env), `${child.pid}\n`, "listed for the runner to stop");
    assert.equal(list({ ...process.env, E2E_WORK: "another run" }), "", "a process of another run is not listed");
    child.stdin.end();
    await ended;
    assert.equal(processRuns(child.pid), false, "ended with its last thread");
  });

  it("closes a window only once the program's last thread has ended and let its folder go", async () => {
    const folder = path.join(work, "closed");
    const child = await lingeringOn(folder);
    children.push(child);
    // As the driver ends the program when its session goes.
    const driver = {
      getSession: async () => ({ getId: () => "lingering" }),
      quit: async () => child.stdin.end(),
      programPids: [child.pid],
    };
    await closeWindow(driver);
    assert.equal(lockable(folder), true, "the folder let go");
  });
});
