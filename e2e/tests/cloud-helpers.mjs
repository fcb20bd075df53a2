// Helpers of the cloud tests: the loopback stand-in of the cloud service as a process of its
// own (pendrel-cloud-fake, built beside the program), a launcher that points the window's
// program at it, device records that link a data folder to it, and pendrel-headless as the
// lawyer's other computer.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";

import { hasStubBackend, openWindow, program } from "./helpers.mjs";
import { PASSWORD, canPrepare, unlockThroughScreen } from "./archives-helpers.mjs";

const bin = path.dirname(program ?? "");
const cloudFakeTool = path.join(bin, "pendrel-cloud-fake");
const headless = path.join(bin, "pendrel-headless");

/**
 * Why the cloud tests cannot run with this program, or "" when they can. Only a build
 * configured with PENDREL_TEST_ENDPOINTS=ON takes the service's address from the environment;
 * any other would talk to the real service, so it is never started for these tests.
 */
export function cloudSkipReason() {
  if (!canPrepare() || !fs.existsSync(cloudFakeTool)) return "needs pendrel-headless and pendrel-cloud-fake beside the program";
  const cache = path.join(bin, "..", "CMakeCache.txt");
  if (!fs.existsSync(cache) || !/^PENDREL_TEST_ENDPOINTS:BOOL=(ON|1|TRUE|YES)$/im.test(fs.readFileSync(cache, "utf8"))) {
    return "a build configured without PENDREL_TEST_ENDPOINTS";
  }
  return "";
}

/**
 * Starts the cloud stand-in knowing `devices` ({token: name}). Answers {base, control, stop}:
 * `control(cmd, fields)` sends one control line and answers its `ok` value.
 */
export async function startCloudFake(devices) {
  const args = Object.entries(devices).flatMap(([token, name]) => ["--device", `${token}=${name}`]);
  const child = spawn(cloudFakeTool, args, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.resolve(JSON.parse(line)));
  child.on("exit", (code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`pendrel-cloud-fake ended (${code})`));
  });
  const next = () => new Promise((resolve, reject) => waiting.push({ resolve, reject }));
  const address = await next();
  return {
    base: address.base,
    async control(cmd, fields = {}) {
      const answer = next();
      child.stdin.write(JSON.stringify({ cmd, ...fields }) + "\n");
      const { ok, error } = await answer;
      assert.equal(error, undefined, `${cmd}: ${error}`);
      return ok;
    },
    stop() {
      child.stdin.end();
    },
  };
}

/** The environment that points a backend at the stand-in: short waits, no periodic tasks. */
export const cloudEnv = (fake) => ({
  PENDREL_CLOUD_BASE: fake.base,
  PENDREL_CLOUD_SECOND_MS: "20",
  PENDREL_CLOUD_LOOPS: "0",
});

/** Writes a launcher under `dir` that starts the program with `env` added. */
export function launcherWith(dir, env) {
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, "launch");
  const exports = Object.entries(env).map(([name, value]) => `export ${name}='${value}'\n`).join("");
  fs.writeFileSync(file, `#!/bin/sh\n${exports}exec '${program}' "$@"\n`, { mode: 0o755 });
  return file;
}

/**
 * Opens the window with a launcher under `dir` pointed at `fake` (and `env` besides) and unlocks
 * it. Answers the driver and why the tests skip ("" when they run: not over the stand-in backend).
 */
export async function openCloudWindow(dir, fake, env = {}) {
  const driver = await openWindow(launcherWith(dir, { ...cloudEnv(fake), ...env }));
  if (await hasStubBackend(driver)) return { driver, skip: "the stand-in backend" };
  await unlockThroughScreen(driver);
  return { driver, skip: "" };
}

/** Links the data folder `dir` to the service as a device of its own. */
export function writeDevice(dir, { id, token, name, sync = false }) {
  const device = {
    device_id: id,
    token,
    name,
    cloud: {
      auto: false,
      last_success: null,
      last_attempt: null,
      last_error: null,
      sync,
      sync_cursor: 0,
      sync_full_pushed: false,
      last_sync: null,
      sync_error: null,
    },
  };
  fs.writeFileSync(path.join(dir, "device.json"), JSON.stringify(device, null, 2));
}

/**
 * Makes the folder `laptop` the lawyer's other computer: a copy of this computer's data folder (as
 * after a restore there), each linked to the service as a device of its own ("Office" here,
 * "Laptop" there, which syncs).
 */
export function copyToLaptop(laptop, { officeSyncs = false } = {}) {
  fs.rmSync(laptop, { recursive: true, force: true });
  fs.cpSync(process.env.PENDREL_DATA_DIR, laptop, { recursive: true });
  writeDevice(process.env.PENDREL_DATA_DIR, { id: "dev-office", token: "tok-office", name: "Office", sync: officeSyncs });
  writeDevice(laptop, { id: "dev-laptop", token: "tok-laptop", name: "Laptop", sync: true });
}

/**
 * The lawyer's other computer: unlocks the data folder `dir` with pendrel-headless pointed at
 * the stand-in, runs `commands` ([cmd, args] pairs) and answers their results; any refusal fails.
 */
export function otherComputer(dir, fake, commands) {
  const lines = [["unlock", { password: PASSWORD }], ...commands].map(([cmd, args = {}]) => ({ cmd, args }));
  const out = execFileSync(headless, ["--data-dir", dir], {
    input: lines.map((line) => JSON.stringify(line)).join("\n") + "\n",
    encoding: "utf8",
    timeout: 60000,
    env: { ...process.env, ...cloudEnv(fake) },
  });
  const answers = out.split("\n").filter(Boolean).map((line) => JSON.parse(line)).filter((a) => !("event" in a));
  assert.equal(answers.length, lines.length, out);
  answers.forEach((answer, i) => assert.ok("ok" in answer, `${lines[i].cmd}: ${JSON.stringify(answer)}`));
  return answers.slice(1).map((answer) => answer.ok);
}

