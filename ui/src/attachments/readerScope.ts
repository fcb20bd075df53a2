// How long the PDF reader (pdf.js's worker, started and warmed ahead of the first document)
// lives: while any scope that may show a PDF is mounted. The attachments tab holds one, and the
// open client holds one for its whole visit, so going from tab to tab keeps one warm reader;
// closing the client ends it, and with it every decrypted byte the worker still holds (the lock
// is only reachable once the client is closed). This file holds nothing of pdf.js, so the frame
// can hold a scope without loading it.

import { useEffect } from "react";

let open = 0;
let end: (() => void) | null = null;

/** Keeps the PDF reader while the calling component is mounted. */
export function usePdfReaderScope(): void {
  useEffect(() => {
    open += 1;
    return () => {
      open -= 1;
      if (open === 0) end?.();
    };
  }, []);
}

/** Sets what ends the PDF reader once the last scope is gone. */
export function whenPdfReaderScopesEnd(release: () => void): void {
  end = release;
}
