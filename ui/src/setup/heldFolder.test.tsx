import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import type { DataFolderHolder } from "../api";
import { answer, commandNames, resetFakeBridge } from "../app/testing/fakeBridge";
import i18n from "../i18n";
import { HELD_LOOK_MS, HeldFolderScreen } from "./HeldFolderScreen";

const DATA_DIR = "/home/ana/.local/share/com.pendrel.desktop";
// 2023-11-14 22:13:20 UTC
// Another computer's, unrenewed for a while.
const oldLaptop: DataFolderHolder = { computer: "old-laptop", since: 1700000000, elsewhere: true, lapsed: true, last_seen: 1700000000 };
// Another computer's, renewed lately: in use there.
const officePc: DataFolderHolder = {
  computer: "office-pc", since: 1700000000, elsewhere: true, lapsed: false, renewal_seen: true, last_seen: 1700000600,
};
// Another computer's, its last sign in the lock file days old, none seen here yet.
const watched: DataFolderHolder = {
  computer: "old-laptop", since: 1700000000, elsewhere: true, lapsed: false, renewal_seen: false, lapses_in_ms: 23200, last_seen: 1700000600,
};
// An earlier Pendrel's lock file, which carries no signs.
const earlier: DataFolderHolder = { computer: "old-laptop", since: 1700000000, elsewhere: true, renews: false, lapsed: false, lapses_in_ms: 30000, last_seen: 1700000000 };
const earlierLapsed: DataFolderHolder = { ...earlier, lapsed: true, lapses_in_ms: null };
const here: DataFolderHolder = { computer: "ana-desktop", since: 1700000000, elsewhere: false };
// This computer's, where its processes cannot be looked at: known by its signs alone.
const unseenHere: DataFolderHolder = { ...here, cannot_look: true, lapsed: true, last_seen: 1700000000 };
const earlierHere: DataFolderHolder = { ...unseenHere, renews: false };
// Another computer that bears this computer's name, in use there.
const sameName: DataFolderHolder = { ...officePc, computer: "ana-desktop", same_name: true };

beforeEach(async () => {
  resetFakeBridge();
  await act(() => i18n.changeLanguage("en"));
});
afterEach(async () => {
  vi.restoreAllMocks();
  await act(() => i18n.changeLanguage("es"));
});

const button = (name: string) => screen.getByRole("button", { name });
const queryButton = (name: string) => screen.queryByRole("button", { name });

function shown(holder: DataFolderHolder | null, onTryAgain = vi.fn(async () => {})) {
  render(<HeldFolderScreen dataDir={DATA_DIR} holder={holder} onTryAgain={onTryAgain} />);
  return onTryAgain;
}

const shownFor = (holder: DataFolderHolder | null) =>
  render(<HeldFolderScreen dataDir={DATA_DIR} holder={holder} onTryAgain={vi.fn(async () => {})} />);

describe("the held-folder screen", () => {
  it("names the holder, and offers a way on only where it cannot be looked at", () => {
    const cases: {
      holder: DataFolderHolder | null;
      named: RegExp | null;
      says: string;
      openHere: boolean;
    }[] = [
      { holder: oldLaptop, named: /^Pendrel on “old-laptop” has held it since .*2023/, says: "That is another computer", openHere: true },
      { holder: here, named: /^Pendrel on this computer has held it since /, says: "Pendrel is already open", openHere: false },
      { holder: { ...oldLaptop, since: null }, named: /^Pendrel on “old-laptop” holds it\.$/, says: "That is another computer", openHere: true },
      { holder: officePc, named: /^Pendrel on “office-pc” has held it since /, says: "It is in use there now: close Pendrel on “office-pc” first", openHere: false },
      // The same name as this computer: another computer all the same, and said to be one.
      { holder: sameName, named: /^Pendrel on another computer also named “ana-desktop” has held it since /, says: "It is in use there now: close Pendrel on another computer also named “ana-desktop” first", openHere: false },
      { holder: null, named: null, says: "Pendrel is already open", openHere: false },
      // Nothing seen of it yet: watching, and for about how long.
      { holder: watched, named: /^Pendrel on “old-laptop” has held it since /, says: "That is another computer. Whether Pendrel still runs there is seen here by the signs it leaves in the folder every few seconds while it runs, and none has been seen yet: this screen is watching for one. If none comes within about 24 s, you can open the folder here.", openHere: false },
      // An earlier Pendrel's lock file: when it opened the folder, as the file says.
      { holder: earlier, named: /^Its lock file says that Pendrel on “old-laptop” opened the folder on .*2023/, says: "Its lock file was written by an earlier version of Pendrel, which leaves no sign of running: whether it still runs cannot be seen from here. If the lock file stays as it is for about 30 s more", openHere: false },
      { holder: earlierLapsed, named: /^Its lock file says that Pendrel on “old-laptop” opened the folder on .*2023/, says: "Its lock file was written by an earlier version of Pendrel", openHere: true },
      { holder: unseenHere, named: /^Pendrel on this computer has held it since /, says: "Whether it still runs cannot be looked at on this system (Pendrel may not read its processes here), and it has shown no sign of running for a while.", openHere: true },
      { holder: { ...unseenHere, lapsed: false, lapses_in_ms: 5000 }, named: /^Pendrel on this computer has held it since /, says: "Whether it still runs cannot be looked at on this system (Pendrel may not read its processes here), so it is seen by the signs it leaves in the folder every few seconds while it runs. None has been seen yet: this screen is watching for one. If none comes within about 5 s", openHere: false },
      { holder: { ...unseenHere, lapsed: false, renewal_seen: true }, named: /^Pendrel on this computer has held it since /, says: "It is in use: Pendrel has shown here that it runs, in another window or session of this computer.", openHere: false },
      // An earlier Pendrel of this computer, where its processes cannot be looked at.
      { holder: { ...earlierHere, lapsed: false, lapses_in_ms: 30000 }, named: /^Its lock file says that Pendrel on this computer opened the folder on .*2023/, says: "Its lock file was written by an earlier version of Pendrel, which leaves no sign of running, and whether it still runs cannot be looked at on this system (Pendrel may not read its processes here). If the lock file stays as it is for about 30 s more, you can open the folder here, once you know that Pendrel is closed in every other window and session of this computer.", openHere: false },
      { holder: earlierHere, named: /^Its lock file says that Pendrel on this computer opened the folder on .*2023/, says: "Its lock file was written by an earlier version of Pendrel, which leaves no sign of running, and whether it still runs cannot be looked at on this system (Pendrel may not read its processes here). If it no longer runs (it ended unexpectedly), you can open the folder here.", openHere: true },
    ];
    for (const c of cases) {
      const { unmount } = render(<HeldFolderScreen dataDir={DATA_DIR} holder={c.holder} onTryAgain={vi.fn()} />);
      const named = document.querySelector("[data-holder]");
      if (c.named === null) expect(named).toBeNull();
      else expect(named?.textContent).toMatch(c.named);
      expect(document.querySelector("[data-known]")?.textContent?.startsWith(c.says), c.says).toBe(true);
      expect(queryButton("Open it here anyway…") !== null).toBe(c.openHere);
      unmount();
    }
  });

  it("says when the holder last showed it runs, and what Try again found, without contradiction", async () => {
    const cases = [
      { holder: officePc, seen: /^Pendrel on “office-pc” last showed it was running: .*2023/, still: "It is still in use on “office-pc”. Close Pendrel there first." },
      { holder: oldLaptop, seen: /^Its lock file says Pendrel on “old-laptop” last showed it was running on .*2023/, still: "The folder still names Pendrel on “old-laptop” as its holder." },
      // Nothing seen of it: never "still in use".
      { holder: watched, seen: /^Its lock file says Pendrel on “old-laptop” last showed it was running on .*2023/, still: "The folder still names Pendrel on “old-laptop” as its holder." },
      // An earlier Pendrel never showed that it runs, offered or not.
      { holder: earlier, seen: null, still: "The folder still names Pendrel on “old-laptop” as its holder." },
      { holder: earlierLapsed, seen: null, still: "The folder still names Pendrel on “old-laptop” as its holder." },
      { holder: here, seen: null, still: "It is still open there. Close Pendrel there first." },
      // This computer, named as such; another of the same name, as another one.
      { holder: { ...unseenHere, lapsed: false, renewal_seen: true }, seen: /^Pendrel on this computer last showed it was running: /, still: "It is still open there. Close Pendrel there first." },
      { holder: unseenHere, seen: /^Its lock file says Pendrel on this computer last showed it was running on /, still: "The folder still names Pendrel on this computer as its holder." },
      { holder: earlierHere, seen: null, still: "The folder still names Pendrel on this computer as its holder." },
      { holder: sameName, seen: /^Pendrel on another computer also named “ana-desktop” last showed it was running: /, still: "It is still in use on another computer also named “ana-desktop”. Close Pendrel there first." },
      { holder: { ...sameName, lapsed: true, renewal_seen: false }, seen: /^Its lock file says Pendrel on another computer also named “ana-desktop” last showed it was running on /, still: "The folder still names Pendrel on another computer also named “ana-desktop” as its holder." },
    ];
    for (const c of cases) {
      const { unmount } = render(<HeldFolderScreen dataDir={DATA_DIR} holder={c.holder} onTryAgain={vi.fn(async () => {})} />);
      const seen = document.querySelector("[data-last-seen]");
      if (c.seen !== null) expect(seen?.textContent).toMatch(c.seen);
      else expect(seen).toBeNull();
      fireEvent.click(button("Try again"));
      await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent(c.still));
      // Nothing calls this computer by the name it shares, nor "there" as if it were another.
      if (c.holder.computer === "ana-desktop") expect(document.body.textContent).not.toMatch(/on “ana-desktop”|Pendrel there last/);
      unmount();
    }
  });

  // A region added with its text is not announced by every screen reader: the answer comes into
  // one that was there from the start.
  it("says what Try again found in a status region that was there from the start", async () => {
    const onTryAgain = shown(oldLaptop);
    const region = screen.getByRole("status");
    expect(region).toHaveTextContent(/^$/);
    fireEvent.click(button("Try again"));
    await waitFor(() => expect(region).toHaveTextContent("The folder still names Pendrel on “old-laptop” as its holder."));
    expect(screen.getAllByRole("status")).toEqual([region]);
    // Asked again, it is said again: emptied while asking.
    let answered = () => {};
    onTryAgain.mockImplementationOnce(() => new Promise<void>((resolve) => (answered = resolve)));
    fireEvent.click(button("Try again"));
    await waitFor(() => expect(region).toHaveTextContent(/^$/));
    answered();
    await waitFor(() => expect(region).toHaveTextContent("The folder still names Pendrel on “old-laptop” as its holder."));
  });

  it("asks again by itself while another computer's Pendrel shows it runs, and only then", async () => {
    vi.useFakeTimers();
    try {
      for (const [holder, asks] of [[officePc, true], [watched, true], [earlier, true], [oldLaptop, false], [here, false]] as const) {
        const onTryAgain = vi.fn(async () => {});
        const { unmount } = render(<HeldFolderScreen dataDir={DATA_DIR} holder={holder} onTryAgain={onTryAgain} />);
        await act(async () => vi.advanceTimersByTime(HELD_LOOK_MS * 2 + 10));
        expect(onTryAgain).toHaveBeenCalledTimes(asks ? 2 : 0);
        unmount();
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it("asks what taking it over risks; Cancel and Escape leave everything as it was", async () => {
    const onTryAgain = shown(oldLaptop);
    for (const leave of [() => fireEvent.click(button("Cancel")), () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" })]) {
      fireEvent.click(button("Open it here anyway…"));
      const dialog = await screen.findByRole("dialog", { name: "Open this data folder here?" });
      expect(dialog).toHaveTextContent(
        "If Pendrel still runs on “old-laptop”, the two would write over each other and the whole data folder can be damaged beyond repair",
      );
      expect(button("Cancel")).toHaveFocus();
      leave();
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    }
    expect(commandNames()).toEqual([]);
    expect(onTryAgain).not.toHaveBeenCalled();
  });

  it("announces the offer when it comes, and hands it the focus that Try again had", async () => {
    const onTryAgain = vi.fn(async () => {});
    const { rerender } = render(<HeldFolderScreen dataDir={DATA_DIR} holder={watched} onTryAgain={onTryAgain} />);
    const offered = document.querySelector("[data-offered]");
    expect(offered).toHaveAttribute("aria-live", "polite");
    expect(offered).toHaveTextContent(/^$/);
    expect(button("Try again")).toHaveFocus();
    rerender(<HeldFolderScreen dataDir={DATA_DIR} holder={{ ...watched, lapsed: true, lapses_in_ms: null }} onTryAgain={onTryAgain} />);
    expect(document.querySelector("[data-offered]")).toBe(offered);
    expect(offered).toHaveTextContent("You can now open the folder here, with “Open it here anyway…”.");
    expect(button("Open it here anyway…")).toHaveFocus();
  });

  it("announces nothing of an offer that was there when the screen showed", () => {
    shown(oldLaptop);
    expect(document.querySelector("[data-offered]")).toHaveTextContent(/^$/);
    expect(button("Try again")).toHaveFocus();
  });

  it("says in the question what cannot be seen of the holder", async () => {
    const cases = [
      { holder: oldLaptop, says: "If Pendrel still runs on “old-laptop”, the two would write over each other" },
      { holder: earlierLapsed, says: "Pendrel on “old-laptop” is an earlier version, which leaves no sign of running: whether it still runs there cannot be seen from here. If it does, the two would write over each other" },
      { holder: unseenHere, says: "Whether Pendrel still runs in another window or session of this computer cannot be seen here. If it does, the two would write over each other" },
      { holder: { ...sameName, lapsed: true, renewal_seen: false }, says: "If Pendrel still runs on another computer also named “ana-desktop”, the two would write over each other" },
      { holder: earlierHere, says: "Its lock file was written by an earlier version of Pendrel on this computer, which leaves no sign of running, and whether it still runs in another window or session cannot be looked at on this system. If it does, the two would write over each other and the whole data folder can be damaged beyond repair, not only the latest changes. Open it here only if you know that Pendrel is closed in every other window and session of this computer." },
    ];
    for (const c of cases) {
      const { unmount } = shownFor(c.holder);
      fireEvent.click(button("Open it here anyway…"));
      expect(await screen.findByRole("dialog", { name: "Open this data folder here?" })).toHaveTextContent(c.says);
      unmount();
    }
  });

  it("gives a time ahead of this computer's clock as the lock file's, never as a time past", () => {
    // Ten years on.
    const ahead = Math.floor(Date.now() / 1000) + 10 * 365 * 24 * 3600;
    const year = new Date(ahead * 1000).getFullYear();
    for (const holder of [{ ...officePc, since: ahead, last_seen: ahead }, { ...watched, last_seen: ahead }]) {
      const { unmount } = shownFor(holder);
      const text = document.body.textContent ?? "";
      expect(document.querySelector("[data-dated-ahead]")?.textContent).toMatch(
        new RegExp(`^Its lock file is dated .*${year}.*, which is ahead of this computer’s clock\\.$`),
      );
      expect(text).not.toMatch(new RegExp(`since [^.]*${year}`));
      expect(text).not.toMatch(new RegExp(`last showed it was running[^.]*${year}`));
      unmount();
    }
  });

  it("takes it over once confirmed, then starts up again", async () => {
    answer("take_over_data_folder", null);
    const onTryAgain = shown(oldLaptop);
    fireEvent.click(button("Open it here anyway…"));
    fireEvent.click(await screen.findByRole("button", { name: "Open here" }));
    await waitFor(() => expect(onTryAgain).toHaveBeenCalledTimes(1));
    expect(commandNames()).toEqual(["take_over_data_folder"]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("says so when another Pendrel holds it by then, and shows who holds it now", async () => {
    answer("take_over_data_folder", () => {
      throw "this data folder is open in another Pendrel";
    });
    const onTryAgain = shown(oldLaptop);
    fireEvent.click(button("Open it here anyway…"));
    fireEvent.click(await screen.findByRole("button", { name: "Open here" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("It could not be opened here: another Pendrel holds it now.");
    expect(onTryAgain).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("speaks Spanish too, with the day first as the window writes dates, and one period", async () => {
    await act(() => i18n.changeLanguage("es"));
    // 2026-12-15 at noon and 2026-12-16 early, in the zone the test runs in.
    const december = new Date(2026, 11, 15, 12, 8).getTime() / 1000;
    const later = new Date(2026, 11, 16, 3, 5).getTime() / 1000;
    for (const [renewalSeen, seen] of [
      [true, /^El 16 dic 2026, 3:05 a\. ?m\. dio Pendrel en «old-laptop» su última señal de seguir abierto\.$/],
      [false, /^Según su archivo de bloqueo, el 16 dic 2026, 3:05 a\. ?m\. dio Pendrel en «old-laptop» su última señal de seguir abierto\.$/],
    ] as const) {
      const { unmount } = shownFor({ ...oldLaptop, since: december, last_seen: later, renewal_seen: renewalSeen });
      expect(document.querySelector("[data-holder]")?.textContent).toMatch(/^Desde el 15 dic 2026, 12:08 p\. ?m\., la tiene Pendrel en «old-laptop»\.$/);
      expect(document.querySelector("[data-last-seen]")?.textContent).toMatch(seen);
      expect(document.body.textContent).not.toMatch(/\.\.(?!\.)/);
      unmount();
    }
    shown({ ...oldLaptop, since: december, last_seen: later });
    fireEvent.click(button("Abrirla aquí de todos modos…"));
    const dialog = await screen.findByRole("dialog", { name: "¿Abrir esta carpeta de datos aquí?" });
    expect(dialog).toHaveTextContent("Si Pendrel sigue abierto en «old-laptop», los dos escribirían uno encima del otro y toda la carpeta de datos puede quedar dañada");
    fireEvent.click(button("Cancelar"));
    fireEvent.click(button("Reintentar"));
    await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent("La carpeta sigue indicando como titular a Pendrel en «old-laptop»."));
  });

  it("names in Spanish this computer, another of the same name, and when an earlier Pendrel opened the folder", async () => {
    await act(() => i18n.changeLanguage("es"));
    const december = new Date(2026, 11, 15, 12, 8).getTime() / 1000;
    const cases = [
      { holder: { ...earlierLapsed, since: december }, named: /^Según su archivo de bloqueo, el 15 dic 2026, 12:08 p\. ?m\. abrió la carpeta Pendrel en «old-laptop»\.$/, still: "La carpeta sigue indicando como titular a Pendrel en «old-laptop»." },
      { holder: { ...sameName, since: december }, named: /^Desde el 15 dic 2026, 12:08 p\. ?m\., la tiene Pendrel en otra computadora que también se llama «ana-desktop»\.$/, still: "Sigue en uso en otra computadora que también se llama «ana-desktop». Cierre primero Pendrel allí." },
      { holder: { ...unseenHere, since: december }, named: /^Desde el 15 dic 2026, 12:08 p\. ?m\., la tiene Pendrel en esta computadora\.$/, still: "La carpeta sigue indicando como titular a Pendrel en esta computadora." },
    ];
    for (const c of cases) {
      const { unmount } = shownFor(c.holder);
      expect(document.querySelector("[data-holder]")?.textContent).toMatch(c.named);
      expect(document.body.textContent).not.toMatch(/\.\.(?!\.)|Pendrel allí su|en «ana-desktop»/);
      fireEvent.click(button("Reintentar"));
      await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent(c.still));
      unmount();
    }
  });
});
