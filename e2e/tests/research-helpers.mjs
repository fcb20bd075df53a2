// The loopback stand-in of the case-law service for the window's tests: started beside the
// program, which a launcher points at it through the address variables of a test build.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";

import { canPrepare, prepareDataFolder, unlockThroughScreen } from "./archives-helpers.mjs";
import { hasStubBackend, openWindow, program, within } from "./helpers.mjs";

export const fakeTool = path.join(path.dirname(program ?? ""), "pendrel-research-fake");

/**
 * Whether the program was built to take the service's addresses from the environment: any
 * other build would send the test's requests to the real service, so the test is skipped.
 */
export function takesServiceAddresses() {
  const cache = path.join(path.dirname(program ?? ""), "..", "CMakeCache.txt");
  return fs.existsSync(cache) && /^PENDREL_TEST_ENDPOINTS:BOOL=(ON|TRUE|1)$/m.test(fs.readFileSync(cache, "utf8"));
}

/** The stand-in service as a child process: its addresses, and one answer per control line. */
export async function startFake() {
  const child = spawn(fakeTool, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const nextLine = async (what) => {
    const { value, done } = await within(30000, what, lines.next());
    assert.ok(!done, `${what}: the research fake ended`);
    return JSON.parse(value);
  };
  const addresses = await nextLine("the research fake's addresses");
  return {
    addresses,
    /** Sends one control line and answers what the fake said to it. */
    async say(line) {
      child.stdin.write(`${JSON.stringify(line)}\n`);
      const answer = await nextLine(`the research fake's answer to ${JSON.stringify(line)}`);
      assert.ok("ok" in answer, JSON.stringify(answer));
      return answer.ok;
    },
    stop() {
      child.stdin.end();
      return within(30000, "the research fake's end", new Promise((resolve) => child.once("exit", resolve)));
    },
  };
}

/** A launcher that starts the program with the service addresses of the fake. */
export function launcherFor(addresses) {
  const quote = (text) => `'${String(text).replaceAll("'", "'\\''")}'`;
  const file = path.join(process.env.E2E_WORK ?? "/tmp", "launch-research.sh");
  fs.writeFileSync(
    file,
    "#!/bin/sh\n" +
      `PENDREL_RESEARCH_BASE=${quote(addresses.site)} PENDREL_RESEARCH_STORAGE_BASE=${quote(addresses.storage)} ` +
      `exec ${quote(program)} "$@"\n`,
    { mode: 0o755 },
  );
  return file;
}

/**
 * The window of a fresh data folder with one client, "Marta Rivera", pointed at a new stand-in
 * of the service and unlocked: `skip` says why not where the build or backend cannot run it
 * (the window and the fake, when started, are handed back for the caller to close).
 */
export async function openResearchWindow() {
  if (!takesServiceAddresses()) return { skip: "a build configured without PENDREL_TEST_ENDPOINTS" };
  const prepared = canPrepare() && fs.existsSync(fakeTool);
  let archiveId;
  let fake;
  if (prepared) {
    [{ archive: { id: archiveId } }] = prepareDataFolder([
      { cmd: "create_archive", args: { input: { kind: "person", display_name: "Marta Rivera" } } },
    ]);
    fake = await startFake();
  }
  const driver = await openWindow(prepared ? launcherFor(fake.addresses) : program);
  if (await hasStubBackend(driver)) return { skip: "needs the real backend", driver, fake };
  assert.ok(prepared, "pendrel-headless and pendrel-research-fake must sit beside the program");
  await unlockThroughScreen(driver);
  return { skip: "", driver, fake, archiveId };
}

/** Selects the first paragraph of the open opinion as the mouse would, and lets the page see it. */
export async function selectFirstParagraph(driver) {
  await driver.executeScript(`
    const paragraph = document.querySelector('[data-opinion-text] p');
    const range = document.createRange();
    range.selectNodeContents(paragraph);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    paragraph.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));`);
}
