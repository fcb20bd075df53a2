// The updater in the real window, against a loopback release endpoint that signs its manifests
// with a key of its own: a signed release is found, installed beside a copy of the program and
// started by the restart, after the home screen's banner made a backup; a bad signature or a
// bad download installs nothing. Needs a build
// configured with PENDREL_TEST_ENDPOINTS=ON (scripts/test does so); other builds skip it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { call, closeWindow, hasStubBackend, openWindow, program, waitUntil } from "./helpers.mjs";
import { canPrepare, clickLabelled, prepareDataFolder, unlockThroughScreen, waitFor } from "./archives-helpers.mjs";

const work = path.join(process.env.E2E_WORK, "updater");
const appDir = path.join(work, "app");
const marker = path.join(work, "restarted");

function releaseFile(version) {
  return `#!/bin/sh\necho "pendrel ${version} $*" > '${marker}'\n`;
}

/** The loopback release endpoint: serves one envelope and one file, as the test sets them. */
function startEndpoint() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync("ed25519");
  const rawPublic = publicKey.export({ format: "der", type: "spki" }).subarray(-32);
  const state = { envelope: "{}", file: Buffer.alloc(0) };
  const server = http.createServer((req, res) => {
    if (req.url === "/release.json") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(state.envelope);
    } else if (req.url.startsWith("/files/")) {
      res.writeHead(200, { "Content-Type": "application/octet-stream" });
      res.end(state.file);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      const manifestFor = (version, file) => ({
        version,
        date: "2026-12-01T00:00:00Z",
        notes: "Fixes",
        url: `${base}/files/pendrel-${version}`,
        sha256: crypto.createHash("sha256").update(file).digest("hex"),
        size: file.length,
      });
      const sign = (text, key = privateKey) =>
        JSON.stringify({ manifest: text, signature: crypto.sign(null, Buffer.from(text), key).toString("base64") });
      resolve({
        server,
        endpoint: `${base}/release.json`,
        publicKey: rawPublic.toString("base64"),
        offer(version, file, { tamper = false, otherKey = false } = {}) {
          const manifest = JSON.stringify(manifestFor(version, file));
          state.envelope = sign(manifest, otherKey ? crypto.generateKeyPairSync("ed25519").privateKey : privateKey);
          state.file = tamper ? Buffer.concat([file.subarray(0, file.length - 2), Buffer.from("X\n")]) : file;
        },
      });
    });
  });
}

describe("the updater", () => {
  let endpoint;
  let driver;
  let skip = "";
  before(async () => {
    endpoint = await startEndpoint();
    fs.mkdirSync(appDir, { recursive: true });
    // The program runs from a copy, so that the install switches the copy's link, not the build's.
    fs.copyFileSync(program, path.join(appDir, "pendrel"));
    fs.chmodSync(path.join(appDir, "pendrel"), 0o755);
    const launcher = path.join(work, "launch");
    fs.writeFileSync(
      launcher,
      `#!/bin/sh\nexport PENDREL_UPDATE_ENDPOINT='${endpoint.endpoint}' PENDREL_UPDATE_PUBLIC_KEY='${endpoint.publicKey}'\n` +
        `exec '${path.join(appDir, "pendrel")}' "$@"\n`,
      { mode: 0o755 },
    );
    if (canPrepare()) prepareDataFolder();
    driver = await openWindow(launcher);
    if (await hasStubBackend(driver)) skip = "the stand-in backend";
  });
  after(async () => {
    await closeWindow(driver);
    endpoint?.server.close();
  });

  it("finds nothing to install in a bad release and leaves the program alone", async (t) => {
    if (skip) return t.skip(skip);
    const file = Buffer.from(releaseFile("9.0.0"));
    endpoint.offer("9.0.0", file, { otherKey: true });
    const check = await call(driver, "plugin:updater|check");
    if (!check.ok && /no release endpoint/.test(check.body)) {
      skip = "a build configured without PENDREL_TEST_ENDPOINTS";
      return t.skip(skip);
    }
    assert.equal(check.status, 400);
    assert.match(check.body, /signature/);

    endpoint.offer("9.0.0", file, { tamper: true });
    assert.equal((await call(driver, "plugin:updater|check")).body.version, "9.0.0");
    const install = await call(driver, "plugin:updater|download_and_install");
    assert.equal(install.status, 400);
    assert.match(install.body, /digest/);
    assert.deepEqual(fs.readdirSync(appDir), ["pendrel"]);
    assert.ok(!fs.lstatSync(path.join(appDir, "pendrel")).isSymbolicLink());
  });

  it("the home screen's banner backs up, installs a signed release beside the program and restarts into it", async (t) => {
    if (skip) return t.skip(skip);
    if (!canPrepare()) return t.skip("needs pendrel-headless to prepare the data folder");
    endpoint.offer("9.0.0", Buffer.from(releaseFile("9.0.0")));
    await unlockThroughScreen(driver);
    await waitFor(driver, "[data-update-banner]", { text: "New version 9.0.0 available", ms: 20000 });
    const backups = path.join(process.env.PENDREL_DATA_DIR, "backups");
    assert.ok(!fs.existsSync(backups) || fs.readdirSync(backups).length === 0);

    // The window goes with the restart: the page may not live to see it.
    await clickLabelled(driver, "Update now", "[data-update-banner]").catch(() => {});
    await waitUntil("the new release started", () => fs.existsSync(marker), 20000);
    assert.match(fs.readFileSync(marker, "utf8"), /^pendrel 9\.0\.0 .*--automation/);
    assert.equal(fs.readlinkSync(path.join(appDir, "pendrel")), "pendrel-9.0.0");
    assert.ok(fs.existsSync(path.join(appDir, "pendrel-1.1.1")), "the release that came with the installation is kept");
    const made = fs.readdirSync(backups);
    assert.equal(made.length, 1);
    assert.match(made[0], /manual/);
  });
});
