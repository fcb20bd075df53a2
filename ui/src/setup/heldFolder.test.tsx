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
const officePc: DataFolderHolder = { computer: "office-pc", since: 1700000000, elsewhere: true, lapsed: false, last_seen: 1700000600 };
const here: DataFolderHolder = { computer: "ana-desktop", since: 1700000000, elsewhere: false };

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

describe("the held-folder screen", () => {
  it("names the holder, and offers a way on only where it cannot be looked at", () => {
    const cases: {
      holder: DataFolderHolder | null;
      named: RegExp | null;
      says: string;
      openHere: boolean;
    }[] = [
      { holder: oldLaptop, named: /^Pendrel on “old-laptop” has held it since .*2023/, says: "That is another computer", openHere: true },
      { holder: here, named: /^Pendrel on “ana-desktop” has held it since /, says: "Pendrel is already open", openHere: false },
      { holder: { ...oldLaptop, since: null }, named: /^Pendrel on “old-laptop” holds it\.$/, says: "That is another computer", openHere: true },
      { holder: officePc, named: /^Pendrel on “office-pc” has held it since /, says: "It is in use there now: close Pendrel on “office-pc” first", openHere: false },
      // The same name as this computer: another computer all the same, and said to be one.
      { holder: { ...officePc, computer: "ana-desktop", same_name: true }, named: /^Pendrel on another computer, also named “ana-desktop”, has held it since /, says: "It is in use there now", openHere: false },
      { holder: null, named: null, says: "Pendrel is already open", openHere: false },
    ];
    for (const c of cases) {
      const { unmount } = render(<HeldFolderScreen dataDir={DATA_DIR} holder={c.holder} onTryAgain={vi.fn()} />);
      const named = document.querySelector("[data-holder]");
      if (c.named === null) expect(named).toBeNull();
      else expect(named?.textContent).toMatch(c.named);
      expect(screen.getByText(new RegExp(`^${c.says}`))).toBeInTheDocument();
      expect(queryButton("Open it here anyway…") !== null).toBe(c.openHere);
      unmount();
    }
  });

  it("says when another computer's Pendrel last showed it runs, and what Try again found, without contradiction", async () => {
    const cases = [
      { holder: officePc, still: "It is still in use on “office-pc”. Close Pendrel there first." },
      { holder: oldLaptop, still: "The folder still names Pendrel on “old-laptop” as its holder." },
      { holder: here, still: "It is still open there. Close Pendrel there first." },
    ];
    for (const c of cases) {
      const { unmount } = render(<HeldFolderScreen dataDir={DATA_DIR} holder={c.holder} onTryAgain={vi.fn(async () => {})} />);
      const seen = document.querySelector("[data-last-seen]");
      if (c.holder.elsewhere) expect(seen?.textContent).toMatch(/^Pendrel there last showed it was running: .*2023/);
      else expect(seen).toBeNull();
      fireEvent.click(button("Try again"));
      expect(await screen.findByRole("status")).toHaveTextContent(c.still);
      unmount();
    }
  });

  it("asks again by itself while another computer's Pendrel shows it runs, and only then", async () => {
    vi.useFakeTimers();
    try {
      for (const [holder, asks] of [[officePc, true], [oldLaptop, false], [here, false]] as const) {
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

  it("speaks Spanish too, with the day first and one period", async () => {
    await act(() => i18n.changeLanguage("es"));
    // 2026-12-15 at noon, in the zone the test runs in.
    const december = new Date(2026, 11, 15, 12, 8).getTime() / 1000;
    shown({ ...oldLaptop, since: december, last_seen: december });
    const named = document.querySelector("[data-holder]")?.textContent ?? "";
    expect(named).toMatch(/^Desde el 15\/12\/2026, 12:08 p\. ?m\., la tiene Pendrel en «old-laptop»\.$/);
    expect(named).not.toMatch(/\.\./);
    expect(document.querySelector("[data-last-seen]")?.textContent).toMatch(/^La última señal de que Pendrel seguía abierto allí: 15\/12\/2026/);
    fireEvent.click(button("Abrirla aquí de todos modos…"));
    const dialog = await screen.findByRole("dialog", { name: "¿Abrir esta carpeta de datos aquí?" });
    expect(dialog).toHaveTextContent("Si Pendrel sigue abierto en «old-laptop», los dos escribirían uno encima del otro y toda la carpeta de datos puede quedar dañada");
    fireEvent.click(button("Cancelar"));
    fireEvent.click(button("Reintentar"));
    expect(await screen.findByRole("status")).toHaveTextContent("La carpeta sigue indicando como titular a Pendrel en «old-laptop».");
  });
});
