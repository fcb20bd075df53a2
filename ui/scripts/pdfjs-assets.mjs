// Copies what pdf.js reads from the page's own origin ("/pdfjs/...") out of the installed
// package into the built interface: character maps, standard fonts, colour profiles and the
// image decoders. Never committed; made again by every build. The scripting sandbox is left
// out: documents are shown, never run.
import { cpSync, existsSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const root = dirname(createRequire(import.meta.url).resolve("pdfjs-dist/package.json"));
const target = resolve(ui, "dist", "pdfjs");

rmSync(target, { recursive: true, force: true });
for (const folder of ["cmaps", "standard_fonts", "wasm", "iccs"]) {
  const from = resolve(root, folder);
  if (!existsSync(from)) throw new Error(`pdfjs-dist has no ${folder}/`);
  cpSync(from, resolve(target, folder), { recursive: true, filter: (path) => !/quickjs/i.test(path) });
}
