import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import i18n from "../i18n";

// findBy… and waitFor poll until their condition holds, so a passing test never waits out this
// limit. On a loaded two-core machine a first render with its effects can take well over the
// library's default second; the limit stays below the test's own so a failure still shows
// the page as it was.
configure({ asyncUtilTimeout: 10_000 });

afterEach(async () => {
  cleanup();
  await i18n.changeLanguage("es");
  document.documentElement.lang = "es";
});
