import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { unstable_NormalPriority, unstable_scheduleCallback } from "scheduler";
import { afterAll, afterEach } from "vitest";
import i18n from "../i18n";
import { withAllTables } from "../i18n/tables";

// findBy… and waitFor poll until their condition holds, so a passing test never waits out this
// limit. On a loaded two-core machine a first render with its effects can take well over the
// library's default second; the limit stays below the test's own so a failure still shows
// the page as it was.
configure({ asyncUtilTimeout: 10_000 });

// The screens' tests switch language without waiting for a table to load.
withAllTables(i18n);

afterEach(async () => {
  cleanup();
  await i18n.changeLanguage("es");
  document.documentElement.lang = "es";
});

// A test that ends right after a render may leave React's follow-up work (the effects of that
// render) queued; on a busy machine it can still be queued when the file's page is taken down,
// and then fails for want of a window. A task of the same priority queued after it runs after it.
afterAll(
  () =>
    new Promise<void>((resolve) => {
      unstable_scheduleCallback(unstable_NormalPriority, () => resolve());
    }),
);
