import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("./testing/fakeBridge")).bridgeModule);

import { untidiedExportsEvent } from "../api";
import i18n from "../i18n";
import { answer, calls, emit, fail, listenerCount, resetFakeBridge } from "./testing/fakeBridge";
import { UntidiedExportNotes, forgetDismissedExportNotesForTests } from "./UntidiedExportNotes";

const stick = "/media/ana/PENDRIVE/Expedientes";

function found(waiting: string[], kept: string[] = [], refused: string[] = []) {
  return { pending: false, waiting, refused, kept_changed: kept };
}

function notes(kind: "waiting" | "refused" | "kept"): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>(`[data-untidied-export="${kind}"]`)];
}

beforeEach(() => {
  resetFakeBridge();
  forgetDismissedExportNotesForTests();
});

describe("an export cut short whose folder could not be tidied", () => {
  it.each([
    ["es", "quedó a medias", "desbloquee Pendrel con la unidad conectada"],
    ["en", "was cut short", "unlock Pendrel with the drive connected"],
  ])("is told in %s, naming the folder", async (lang, cut, when) => {
    await i18n.changeLanguage(lang);
    answer("untidied_exports", found([stick]));
    render(<UntidiedExportNotes />);
    const note = await screen.findByText((text) => text.includes(stick));
    expect(note.textContent).toContain(cut);
    expect(note.textContent).toContain(when);
  });

  it("waits for the tidying still under way, and drops the warning once the drive is back", async () => {
    answer("untidied_exports", { pending: true, waiting: [], refused: [], kept_changed: [] });
    render(<UntidiedExportNotes />);
    await waitFor(() => expect(listenerCount(untidiedExportsEvent)).toBe(1));
    expect(notes("waiting")).toHaveLength(0);

    act(() => emit(untidiedExportsEvent, found([stick, "/media/ana/OTRO"])));
    expect(notes("waiting")).toHaveLength(2);
    // A later unlock with this stick attached tidied its export.
    act(() => emit(untidiedExportsEvent, found(["/media/ana/OTRO"])));
    expect(notes("waiting")).toHaveLength(1);
    expect(notes("waiting")[0].textContent).toContain("/media/ana/OTRO");
    act(() => emit(untidiedExportsEvent, found([])));
    expect(notes("waiting")).toHaveLength(0);
  });

  it("stays dismissed when a later unlock finds the same folder still waiting", async () => {
    answer("untidied_exports", found([stick]));
    const first = render(<UntidiedExportNotes />);
    await waitFor(() => expect(notes("waiting")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Descartar este aviso" }));
    expect(notes("waiting")).toHaveLength(0);
    first.unmount();

    render(<UntidiedExportNotes />);
    await waitFor(() => expect(listenerCount(untidiedExportsEvent)).toBe(1));
    act(() => emit(untidiedExportsEvent, found([stick, "/media/ana/OTRO"])));
    expect(notes("waiting").map((note) => note.textContent?.includes("/media/ana/OTRO"))).toEqual([true]);
  });

  it("says nothing where the question fails or the answer is not of its shape", async () => {
    fail("untidied_exports", "locked");
    render(<UntidiedExportNotes />);
    await waitFor(() => expect(listenerCount(untidiedExportsEvent)).toBe(1));
    act(() => emit(untidiedExportsEvent, { pending: false, waiting: [7], refused: [], kept_changed: [] }));
    act(() => emit(untidiedExportsEvent, { pending: false, waiting: [stick], kept_changed: [] }));
    act(() => emit(untidiedExportsEvent, null));
    expect(document.querySelector("[data-untidied-export]")).toBeNull();
  });
});

describe("an export cut short whose drive refused the tidying", () => {
  it.each([
    ["es", "no lo permitió", "protegida contra escritura", "no está conectada"],
    ["en", "did not allow it", "write-protected", "not connected"],
  ])("is told in %s as refused, not as a drive away", async (lang, refused, why, away) => {
    await i18n.changeLanguage(lang);
    answer("untidied_exports", found([], [], [stick]));
    render(<UntidiedExportNotes />);
    await waitFor(() => expect(notes("refused")).toHaveLength(1));
    const note = notes("refused")[0];
    expect(note.textContent).toContain(stick);
    expect(note.textContent).toContain(refused);
    expect(note.textContent).toContain(why);
    expect(note.textContent).not.toContain(away);
    expect(notes("waiting")).toHaveLength(0);
  });

  it("is dismissed apart from a folder of the same path that waited for its drive", async () => {
    await i18n.changeLanguage("es");
    answer("untidied_exports", found([stick]));
    render(<UntidiedExportNotes />);
    await waitFor(() => expect(notes("waiting")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Descartar este aviso" }));
    // The drive is back, and refuses the change: that is news.
    act(() => emit(untidiedExportsEvent, found([], [], [stick])));
    expect(notes("refused")).toHaveLength(1);
    expect(notes("waiting")).toHaveLength(0);
  });
});

describe("files kept because the lawyer changed them", () => {
  const kept = (count: number) => Array.from({ length: count }, (_, i) => `${stick}/Cliente/Acta ${i + 1}.pdf`);

  it.each([
    [1, "es", "Se conservó este archivo", null],
    [3, "es", "Se conservaron estos 3 archivos", null],
    [5, "es", "Se conservaron estos 5 archivos", "…y 2 más."],
    [4, "en", "These 4 files it had written were kept", "…and 1 more."],
  ])("%i kept (%s): a short list of them", async (count, lang, said, more) => {
    await i18n.changeLanguage(lang);
    answer("untidied_exports", found([], kept(count)));
    render(<UntidiedExportNotes />);
    await waitFor(() => expect(notes("kept")).toHaveLength(1));
    const note = notes("kept")[0];
    expect(note.textContent).toContain(said);
    const named = [...note.querySelectorAll("li")].map((item) => item.textContent);
    expect(named).toEqual(kept(Math.min(count, 3)));
    if (more === null) expect(note.textContent).not.toMatch(/más|more/);
    else expect(note.textContent).toContain(more);
  });

  it("adds files told later to those shown, each once, until dismissed", async () => {
    answer("untidied_exports", found([], kept(1)));
    render(<UntidiedExportNotes />);
    await waitFor(() => expect(notes("kept")).toHaveLength(1));
    act(() => emit(untidiedExportsEvent, found([], kept(2))));
    expect([...notes("kept")[0].querySelectorAll("li")]).toHaveLength(2);

    fireEvent.click(screen.getByRole("button", { name: "Descartar este aviso" }));
    expect(notes("kept")).toHaveLength(0);
    act(() => emit(untidiedExportsEvent, found([], kept(2))));
    expect(notes("kept")).toHaveLength(0);
  });
});

describe("a record that waits for its drive, ended by the lawyer", () => {
  const acta = { id: 7, folder: stick, name: "Acta.pdf", why: "waiting" };
  const ana = { id: 9, folder: stick, name: "Ana 2025-03-04", why: "waiting" };
  const withRecords = (records: object[]) => ({ ...found([stick]), records });

  it.each([
    ["es", "Lo que esa exportación dejó allí", "Dejar de esperar por «Acta.pdf»", "copia descifrada", "Dejar de esperar"],
    ["en", "What that export left there", "Stop waiting for “Acta.pdf”", "decrypted copy", "Stop waiting"],
  ])("names what to look for and asks before it ends the wait (%s)", async (lang, lookFor, end, warns, confirm) => {
    await i18n.changeLanguage(lang);
    answer("untidied_exports", withRecords([acta, ana]));
    answer("end_waiting_export", null);
    render(<UntidiedExportNotes />);
    await waitFor(() => expect(notes("waiting")).toHaveLength(1));
    const note = notes("waiting")[0];
    expect(note.textContent).toContain(lookFor);
    expect([...note.querySelectorAll("[data-waiting-export]")].map((item) => item.firstChild?.textContent)).toEqual([
      "Acta.pdf",
      "Ana 2025-03-04",
    ]);

    fireEvent.click(screen.getByRole("button", { name: end }));
    const question = await screen.findByRole("dialog");
    expect(question.textContent).toContain(stick);
    expect(question.textContent).toContain(warns);
    expect(question.textContent).toContain(".pendrel-");
    expect(calls.filter((call) => call.command === "end_waiting_export")).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: confirm }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(calls.filter((call) => call.command === "end_waiting_export").map((call) => call.args)).toEqual([{ id: 7 }]);
    // The other record still waits, and its folder is still named.
    expect([...notes("waiting")[0].querySelectorAll("[data-waiting-export]")].map((item) => item.getAttribute("data-waiting-export"))).toEqual(["9"]);
  });

  it("keeps the record where the question is put aside, and says so where the end fails", async () => {
    await i18n.changeLanguage("en");
    answer("untidied_exports", withRecords([acta]));
    fail("end_waiting_export", "validation");
    render(<UntidiedExportNotes />);
    await waitFor(() => expect(notes("waiting")).toHaveLength(1));

    fireEvent.click(screen.getByRole("button", { name: "Stop waiting for “Acta.pdf”" }));
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls.filter((call) => call.command === "end_waiting_export")).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "Stop waiting for “Acta.pdf”" }));
    fireEvent.click(await screen.findByRole("button", { name: "Stop waiting" }));
    expect(await within(screen.getByRole("dialog")).findByText(/could not stop waiting/)).toBeTruthy();
    expect(notes("waiting")).toHaveLength(1);
  });

  it("drops the folder's note once its last record has ended", async () => {
    await i18n.changeLanguage("en");
    answer("untidied_exports", withRecords([acta]));
    answer("end_waiting_export", null);
    render(<UntidiedExportNotes />);
    await waitFor(() => expect(notes("waiting")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Stop waiting for “Acta.pdf”" }));
    fireEvent.click(await screen.findByRole("button", { name: "Stop waiting" }));
    await waitFor(() => expect(notes("waiting")).toHaveLength(0));
  });
});
