// Attachment bytes in the real window: the vault: scheme answers the page's fetch() and <img>
// under the content security policy, only from the app origin, and the loopback media server
// whose address media_base gives answers with the per-run token and the exact Host.
//
// The window runs on a data folder of its own, set up beforehand with pendrel-headless. No
// command stores an attachment yet, so the answers checked here are those for ids that name no
// attachment, locked and unlocked; the bytes, ranges and headers of stored attachments are
// checked by the backend's own tests over the same lookup.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { call, closeWindow, hasStubBackend, openWindow, program } from "./helpers.mjs";

const password = "vault test password";

/** Runs pendrel-headless on `dataDir` with the given JSON lines and answers its answer lines. */
function headless(dataDir, lines) {
  const binary = path.join(path.dirname(program), "pendrel-headless");
  const out = execFileSync(binary, ["--data-dir", dataDir, "--kdf", "8,1,1"], {
    input: lines.map((l) => JSON.stringify(l)).join("\n") + "\n",
    encoding: "utf8",
    timeout: 30000,
  });
  return out.split("\n").filter(Boolean).map((l) => JSON.parse(l)).filter((a) => !("event" in a));
}

/** A program that is the real one started on `dataDir`: what the driver launches. */
function programOn(dataDir, work) {
  const quote = (s) => "'" + s.replaceAll("'", "'\\''") + "'";
  const wrapper = path.join(work, "pendrel-on-data");
  fs.writeFileSync(wrapper, `#!/bin/sh\nPENDREL_DATA_DIR=${quote(dataDir)} exec ${quote(program)} "$@"\n`, { mode: 0o755 });
  return wrapper;
}

/** fetch() from the page; answers status, the headers the page may read, and the body size. */
function pageFetch(driver, url, headers = {}) {
  return driver.executeAsyncScript(
    `const [url, headers, done] = arguments;
     fetch(url, { headers }).then(async (r) => {
       const body = new Uint8Array(await r.arrayBuffer());
       const seen = {};
       for (const name of ["content-type", "content-range", "content-length", "accept-ranges", "cache-control"]) {
         seen[name] = r.headers.get(name);
       }
       done({ status: r.status, headers: seen, size: body.length });
     }, (e) => done({ status: 0, error: String(e) }));`,
    url, headers);
}

/**
 * Loads `src` in an <img>; answers "load" or "error" and any content-policy violation. The
 * violation's report is a separate event that may come after the image's own: once the image has
 * loaded or failed, a second image that the policy blocks is asked for, and its report, which
 * comes after any the first image caused, closes the answer.
 */
function pageImage(driver, src) {
  return driver.executeAsyncScript(
    `const [src, done] = arguments;
     const probe = "http://127.0.0.1:1";
     let violation = null;
     let outcome = null;
     const answer = () => {
       document.removeEventListener("securitypolicyviolation", onViolation);
       done({ outcome, violation });
     };
     const onViolation = (e) => {
       if (e.blockedURI.startsWith(probe)) return answer();
       violation = e.violatedDirective;
       if (outcome !== null) answer();
     };
     document.addEventListener("securitypolicyviolation", onViolation);
     const img = new Image();
     const finish = (result) => {
       outcome = result;
       if (violation !== null) answer();
       else new Image().src = probe + "/policy-probe.png";
     };
     img.onload = () => finish("load");
     img.onerror = () => finish("error");
     img.src = src;`,
    src);
}

describe("attachment bytes in the window", () => {
  let driver;
  let stub = false;
  let work;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "pendrel-vault-"));
    const dataDir = path.join(work, "data");
    const profile = { full_name: "Ana Ruiz", email: "ana@firm.es", firm_name: "Ruiz & Co", bar_number: "B-1" };
    const answers = headless(dataDir, [{ cmd: "setup", args: { profile, password, locale: "en" } }]);
    assert.ok(answers[0] && "ok" in answers[0], JSON.stringify(answers));
    driver = await openWindow(programOn(dataDir, work));
    stub = await hasStubBackend(driver);
  });

  after(async () => {
    await closeWindow(driver);
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it("answers an unknown attachment with a bare 404 that the page may read, locked and unlocked", async (t) => {
    if (stub) return t.skip("needs the program's own backend");
    const check = async (when) => {
      for (const headers of [{}, { Range: "bytes=0-9" }]) {
        const answer = await pageFetch(driver, "vault://localhost/0123456789abcdef0123456789abcdef", headers);
        assert.equal(answer.status, 404, `${when} ${JSON.stringify(headers)}: ${JSON.stringify(answer)}`);
        assert.equal(answer.size, 0);
        assert.equal(answer.headers["cache-control"], "no-store");
        assert.equal(answer.headers["content-range"], null);
      }
    };
    await check("locked");
    const unlocked = await call(driver, "unlock", { password });
    assert.equal(unlocked.status, 200, JSON.stringify(unlocked.body));
    await check("unlocked");
  });

  it("lets an <img> ask the vault scheme under the content security policy", async (t) => {
    if (stub) return t.skip("needs the program's own backend");
    const answer = await pageImage(driver, "vault://localhost/no-such-attachment");
    // The request reached the scheme (404, so no picture) and the policy allowed it.
    assert.deepEqual(answer, { outcome: "error", violation: null });
    const elsewhere = await pageImage(driver, "http://127.0.0.1:9/x.png");
    assert.match(elsewhere.violation ?? "", /^img-src/);
  });

  it("gives the page the media server's address, which insists on its token and Host", async (t) => {
    if (stub) return t.skip("needs the program's own backend");
    const answer = await call(driver, "media_base");
    assert.equal(answer.status, 200);
    const base = answer.body;
    assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}$/);
    const unknown = await fetch(`${base}/no-such-attachment`);
    assert.equal(unknown.status, 404);
    assert.equal(unknown.headers.get("cache-control"), "no-store");
    assert.equal(unknown.headers.get("access-control-allow-origin"), "app://main");
    const root = base.slice(0, base.lastIndexOf("/"));
    assert.equal((await fetch(`${root}/${"0".repeat(64)}/no-such-attachment`)).status, 403);
    assert.equal((await fetch(`${base}/no-such-attachment`, { method: "POST", body: "x" })).status, 403);
  });
});
