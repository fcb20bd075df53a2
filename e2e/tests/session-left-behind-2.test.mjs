// The second of a pair (see session-left-behind-1.test.mjs): the session and the program the
// first file left running refuse nothing here.
import { describe, it } from "node:test";

import { closeWindow, openWindow } from "./helpers.mjs";

describe("the file after one that left a session behind", () => {
  it("opens its own window", async () => {
    const driver = await openWindow();
    await closeWindow(driver);
  });
});
