import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import type { DataFolderHolder } from "../api";
import { answer, commandNames, resetFakeBridge } from "../app/testing/fakeBridge";
import i18n from "../i18n";
import { HeldFolderScreen } from "./HeldFolderScreen";

const DATA_DIR = "/home/ana/.local/share/com.pendrel.desktop";
// 2023-11-14 22:13:20 UTC
const oldLaptop: DataFolderHolder = { computer: "old-laptop", since: 1700000000, elsewhere: true };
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

  it("asks what taking it over risks; Cancel and Escape leave everything as it was", async () => {
    const onTryAgain = shown(oldLaptop);
    for (const leave of [() => fireEvent.click(button("Cancel")), () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" })]) {
      fireEvent.click(button("Open it here anyway…"));
      const dialog = await screen.findByRole("dialog", { name: "Open this data folder here?" });
      expect(dialog).toHaveTextContent("If Pendrel still runs on “old-laptop”, the two would undo each other's work");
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

  it("speaks Spanish too", async () => {
    await act(() => i18n.changeLanguage("es"));
    shown(oldLaptop);
    expect(document.querySelector("[data-holder]")?.textContent).toMatch(/^La tiene Pendrel en «old-laptop» desde el .*2023/);
    fireEvent.click(button("Abrirla aquí de todos modos…"));
    const dialog = await screen.findByRole("dialog", { name: "¿Abrir esta carpeta de datos aquí?" });
    expect(dialog).toHaveTextContent("Si Pendrel sigue abierto en «old-laptop», los dos desharían el trabajo del otro");
  });
});
