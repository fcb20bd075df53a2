import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { said } from "../kit";
import { TakenFolderScreen } from "./TakenFolderScreen";

const holder = { computer: "office-pc", since: 1700000000, elsewhere: true, lapsed: false, last_seen: 1700000000, same_name: false };
const typed = [
  { place: said("takenFolder.billingSummary"), text: "Llamada al juzgado" },
  { place: said("takenFolder.newNote"), text: "Llamó el perito." },
];

describe("the taken-over screen's Copy", () => {
  // The button keeps focus as it is pressed, so its new label alone is not said by every screen
  // reader: the copy is told in a region of its own card, there from the start.
  it.each([
    ["en", "Description of the session to bill", "Copy", "Copied"],
    ["es", "Descripción de la sesión a facturar", "Copiar", "Copiado"],
  ])("announces in %s that the text was copied, and says so in its label", async (language, place, copy, copied) => {
    await act(() => i18n.changeLanguage(language));
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<TakenFolderScreen dataDir="/home/ana/data" holder={holder} typed={typed} />);
    const card = document.querySelector<HTMLElement>('[data-typed-text="0"]')!;
    const region = card.querySelector('[role="status"]');
    expect(region).not.toBeNull();
    expect(region).toHaveTextContent(/^$/);

    fireEvent.click(screen.getByRole("button", { name: `${copy}: ${place}` }));
    await waitFor(() => expect(region).toHaveTextContent(`${copied}: ${place}`));
    expect(writeText).toHaveBeenCalledWith("Llamada al juzgado");
    expect(screen.getByRole("button", { name: `${copied}: ${place}` })).toHaveTextContent(copied);
    // The other card's region stays silent.
    expect(document.querySelector('[data-typed-text="1"] [role="status"]')).toHaveTextContent(/^$/);
  });
});
