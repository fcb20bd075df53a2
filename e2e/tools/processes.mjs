// The processes of a window-test run, as the system's process files show them. A process whose
// first thread has ended still runs while another thread does (a killed program tears its memory
// down on one of them for a while under load), and its open files, the lock on its data folder
// among them, go only with the last one. Its first thread's files then name no program and hold
// no environment: what it runs and what it was given are read through a thread still running.
//
// Run as a script, it prints the ids of the running processes of programs PROGRAM... that were
// given E2E_WORK=$E2E_WORK, one per line:  node processes.mjs PROGRAM...
import fs from "node:fs";
import { fileURLToPath } from "node:url";

/** The threads of process `pid` that have not ended; none once it has gone. */
function runningThreads(pid) {
  let threads;
  try {
    threads = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return []; // gone
  }
  return threads.filter((thread) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${thread}/stat`, "latin1");
      return !/^\S+ \(.*\) [ZX]/s.test(stat);
    } catch {
      return false; // ended and let go meanwhile
    }
  });
}

/**
 * True while any thread of process `pid` runs. A process ended but not yet reaped, whose threads
 * have all ended, does not run.
 */
export function processRuns(pid) {
  return runningThreads(pid).length > 0;
}

/**
 * Ids of the running processes of the programs at the paths `programs` whose environment holds
 * every entry of `environment` ("NAME=value"). A process that ends while it is looked at is left
 * out.
 */
export function processesOf(programs, environment = []) {
  const found = [];
  for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    for (const thread of runningThreads(pid)) {
      try {
        const exe = fs.readlinkSync(`/proc/${pid}/task/${thread}/exe`);
        if (!programs.includes(exe)) break;
        const environ = fs.readFileSync(`/proc/${pid}/task/${thread}/environ`, "latin1").split("\0");
        if (environment.every((entry) => environ.includes(entry))) found.push(Number(pid));
        break;
      } catch {
        // this thread ended meanwhile, or is not ours to read: another may still tell
      }
    }
  }
  return found;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const programs = process.argv.slice(2);
  for (const pid of processesOf(programs, [`E2E_WORK=${process.env.E2E_WORK}`])) console.log(pid);
}
