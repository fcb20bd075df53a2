import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { answer, calls, commandError, resetFakeBridge } from "../app/testing/fakeBridge";
import { closeWays, discardPrompt } from "../app/testing/discard";
import { expectEscapeAnswersNo } from "../app/testing/inlineQuestion";
import { opinionCitation, savedCitationText } from "./citation";
import { ResearchTab } from "./ResearchTab";
import type { ResearchItem, ResearchItemDetail, ResearchQuote } from "./types";

const sent = (command: string) => calls.filter((c) => c.command === command).map((c) => c.args);
const action = (name: string, root: ParentNode = document) => root.querySelector(`[data-action="${name}"]`) as HTMLElement;
const cases = [
  { id: "c1", number: 1, title: "Desahucio" },
  { id: "c2", number: 2, title: "Apelación" },
];

function item(id: string, extra: Partial<ResearchItem> = {}): ResearchItem {
  return {
    id, archive_id: "a1", case_id: null, kind: "opinion", source: "courtlistener", source_id: "42",
    title: `Título ${id}`, citation: null, court: null, court_id: null, date_filed: null, docket_number: null,
    url: null, created_at: "2026-01-05T10:00:00Z", quote_count: 0, ...extra,
  };
}

function quote(id: string, extra: Partial<ResearchQuote> = {}): ResearchQuote {
  return {
    id, item_id: "i1", opinion_id: "9001", quote: `pasaje ${id}`, note: "nota", created_at: "2026-01-05T10:00:00Z",
    updated_at: "2026-01-05T10:00:00Z", revision_count: 1, ...extra,
  };
}

function opinionDetail(extra: Partial<ResearchItemDetail> = {}): ResearchItemDetail {
  return {
    ...item("i1", { citation: "1 U.S. 1", url: "/opinion/42/smith/" }),
    content: {
      hit: { case_name: "Smith v. Jones", citations: ["1 U.S. 1"], court: "Supreme Court", court_citation: "U.S.",
             date_filed: "2010-01-21", docket_number: null },
      opinions: [{ id: "9001", kind: "020lead", author: "Roberts", html: "<p id=\"op-a\">The court held that rent is due.</p>", pdf_path: null }],
    },
    quotes: [],
    ...extra,
  };
}

function renderTab(filter = "all") {
  return render(<ResearchTab archiveId="a1" caseFilter={filter} cases={cases} onChanged={() => {}} />);
}

/** Selects `length` characters from the start of the text node of the shown opinion, as a mouse would. */
function selectInOpinion(length: number) {
  const box = document.querySelector("[data-opinion-text]") as HTMLElement;
  const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
  const node = walker.nextNode() as Text;
  const range = document.createRange();
  range.setStart(node, 0);
  range.setEnd(node, Math.min(length, node.length));
  const selection = window.getSelection()!;
  selection.removeAllRanges();
  selection.addRange(range);
  fireEvent.mouseUp(box);
}

beforeEach(() => {
  resetFakeBridge();
  Object.defineProperty(navigator, "clipboard", { value: { writeText: vi.fn(() => Promise.resolve()) }, configurable: true });
});
afterEach(() => vi.restoreAllMocks());

describe("saved research list", () => {
  it("an archive with nothing saved shows the empty card, whose button opens the search", async () => {
    answer("list_research_items", []);
    renderTab();
    await waitFor(() => expect(sent("list_research_items")).toEqual([{ archiveId: "a1", caseFilter: "all" }]));
    expect(screen.getByText("Todavía no ha guardado jurisprudencia ni expedientes en este archivo.")).toBeVisible();
    fireEvent.click(action("search-case-law"));
    expect(document.querySelector("[data-saved-list]")).toBeNull();
    expect(document.querySelector("[data-research-search]")).not.toHaveAttribute("hidden");
  });

  it.each([
    ["all", ["#1 Desahucio", null, null]],
    ["general", [null, null, null]],
    ["c1", [null, null, null]],
  ])("with the filter %s the case badges are %j", async (filter, badges) => {
    answer("list_research_items", [item("i1", { case_id: "c1" }), item("i2", { case_id: "gone" }), item("i3")]);
    renderTab(filter);
    await waitFor(() => expect(document.querySelectorAll("[data-saved-row]")).toHaveLength(3));
    const shown = [...document.querySelectorAll("[data-saved-row]")].map(
      (row) => row.querySelector("[data-item-case]")?.textContent ?? null,
    );
    expect(shown).toEqual(badges);
  });

  it("a late answer for the filter left behind never replaces the list of the filter shown", async () => {
    const pending = new Map<string, (items: ResearchItem[]) => void>();
    answer(
      "list_research_items",
      (args: Record<string, unknown>) => new Promise((resolve) => pending.set(String(args.caseFilter), resolve)),
    );
    const { rerender } = renderTab("all");
    await waitFor(() => expect(pending.has("all")).toBe(true));
    rerender(<ResearchTab archiveId="a1" caseFilter="c1" cases={cases} onChanged={() => {}} />);
    await waitFor(() => expect(pending.has("c1")).toBe(true));
    await act(async () => pending.get("c1")!([item("in-c1", { case_id: "c1" })]));
    await act(async () => pending.get("all")!([item("in-all"), item("in-c1", { case_id: "c1" })]));
    const rows = [...document.querySelectorAll("[data-saved-row]")].map((row) => row.getAttribute("data-saved-row"));
    expect(rows).toEqual(["in-c1"]);
  });

  it("rows show the meta line and a quote count only when there are quotes", async () => {
    answer("list_research_items", [
      item("i1", { citation: "1 U.S. 1", court: "Supreme Court", docket_number: "12-3", quote_count: 1 }),
      item("i2", { quote_count: 0, court: "Supreme Court of Puerto Rico", court_id: "prsupreme" }),
    ]);
    renderTab();
    await waitFor(() => expect(document.querySelectorAll("[data-saved-row]")).toHaveLength(2));
    const [first, second] = [...document.querySelectorAll("[data-saved-row]")];
    expect(first.querySelector("[data-item-meta]")).toHaveTextContent("1 U.S. 1 · Supreme Court · Núm. 12-3");
    expect(first.querySelector("[data-quote-count]")).toHaveTextContent("1 cita");
    expect(second.querySelector("[data-quote-count]")).toBeNull();
    // a court is named in the language the search results name it in
    expect(second.querySelector("[data-item-meta]")).toHaveTextContent("Tribunal Supremo de Puerto Rico");
  });

  it("the move menu leaves out the current place, the copy menu offers it; both reload and report", async () => {
    answer("list_research_items", [item("i1", { case_id: "c1" })]);
    answer("move_research_item", {});
    answer("copy_research_item", {});
    renderTab();
    await waitFor(() => expect(action("move-copy")).toBeTruthy());
    fireEvent.click(action("move-copy"));
    const moves = [...document.querySelectorAll('[data-move-copy="move"]')].map((b) => b.getAttribute("data-target"));
    const copies = [...document.querySelectorAll('[data-move-copy="copy"]')].map((b) => b.getAttribute("data-target"));
    expect(moves).toEqual(["general", "c2"]);
    expect(copies).toEqual(["general", "c1", "c2"]);
    fireEvent.click(document.querySelector('[data-move-copy="move"][data-target="general"]')!);
    await waitFor(() => expect(sent("list_research_items")).toHaveLength(2));
    expect(sent("move_research_item")).toEqual([{ id: "i1", caseId: null }]);
    expect(document.querySelector('[data-saved-message="success"]')).toHaveTextContent("«Título i1» se movió a General.");
    fireEvent.click(action("move-copy"));
    fireEvent.click(document.querySelector('[data-move-copy="copy"][data-target="c1"]')!);
    await waitFor(() => expect(sent("copy_research_item")).toEqual([{ id: "i1", caseId: "c1" }]));
    expect(await screen.findByText("Se copió «Título i1» a #1 Desahucio.")).toBeVisible();
  });

  it("delete asks in the row; No restores it, Yes deletes and reloads, a failure keeps the question", async () => {
    answer("list_research_items", [item("i1")]);
    answer("delete_research_item", () => {
      throw commandError("database");
    });
    renderTab();
    await waitFor(() => expect(action("delete-item")).toBeTruthy());
    fireEvent.click(action("delete-item"));
    fireEvent.click(action("cancel-delete-item"));
    expect(action("confirm-delete-item")).toBeNull();
    fireEvent.click(action("delete-item"));
    fireEvent.click(action("confirm-delete-item"));
    expect(await screen.findByText("Error de base de datos.")).toBeVisible();
    expect(action("confirm-delete-item")).toBeTruthy();
    answer("delete_research_item", null);
    fireEvent.click(action("confirm-delete-item"));
    await waitFor(() => expect(sent("list_research_items")).toHaveLength(2));
    expect(sent("delete_research_item")).toEqual([{ id: "i1" }, { id: "i1" }]);
  });
});

describe("saved item", () => {
  async function openItem(detail: ResearchItemDetail, listed: ResearchItem = item("i1")) {
    answer("list_research_items", [listed]);
    answer("get_research_item", detail);
    renderTab();
    await waitFor(() => expect(action("open-item")).toBeTruthy());
    fireEvent.click(action("open-item"));
    await waitFor(() => expect(document.querySelector("[data-saved-item]")).toBeTruthy());
    if (detail.kind === "opinion") await waitFor(() => expect(document.querySelector("[data-opinion-text]")).toBeTruthy());
  }

  it("takes focus from the row that opened it to its title once it is read", async () => {
    answer("list_research_items", [item("i1")]);
    answer("get_research_item", opinionDetail());
    renderTab();
    await waitFor(() => expect(action("open-item")).toBeTruthy());
    action("open-item").focus();
    fireEvent.click(action("open-item"));
    await waitFor(() => expect(document.activeElement).toBe(document.querySelector("[data-item-title]")));
  });

  it("an opinion shows its saved text, copies its citation and links to the service", async () => {
    await openItem(opinionDetail());
    expect(sent("get_research_item")).toEqual([{ id: "i1" }]);
    expect(document.querySelector("[data-opinion-text]")).toHaveTextContent("The court held that rent is due.");
    expect(document.querySelector("[data-opinion-author]")).toHaveTextContent("Roberts");
    expect(screen.getByText("Seleccione texto de la decisión para guardar una cita con su nota.")).toBeVisible();
    fireEvent.click(action("copy-citation"));
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith("Smith v. Jones, 1 U.S. 1 (U.S. 2010)");
    expect(document.querySelector("[data-citation-notice]")).toHaveTextContent("Cita copiada: Smith v. Jones, 1 U.S. 1 (U.S. 2010)");
    answer("research_open_link", null);
    fireEvent.click(action("open-source"));
    expect(sent("research_open_link")).toEqual([{ target: "courtlistener", path: "/opinion/42/smith/" }]);
  });

  it("a docket lists its filings with links only for available ones, and offers no quoting", async () => {
    await openItem({
      ...item("i1", { kind: "docket", title: "Acme v. Bolt", docket_number: "1:20-cv-1", court: "D. Del." }),
      content: {
        hit: {
          documents: [
            { id: "d1", document_number: "1", entry_number: "1", description: "Complaint", entry_date: "2020-01-02", available: true, pdf_path: "recap/a.pdf" },
            { id: "d2", document_number: null, entry_number: null, description: "", entry_date: null, available: true, pdf_path: null },
            { id: "d3", document_number: null, entry_number: "7", description: "Sealed", entry_date: null, available: false, pdf_path: "recap/b.pdf" },
          ],
        },
      },
      quotes: [],
    });
    const rows = [...document.querySelectorAll("[data-filing]")];
    expect(rows.map((r) => r.querySelector("[data-filing-number]")!.textContent)).toEqual(["1", "—", "7"]);
    expect(rows[1].querySelector("[data-filing-description]")).toHaveTextContent("(sin descripción)");
    expect(rows.map((r) => r.querySelector('[data-action="open-filing"]') !== null)).toEqual([true, false, false]);
    expect(document.querySelector("[data-opinion-panel]")).toBeNull();
    expect(screen.getByText("Los expedientes guardan la lista de escritos; adjunte los PDF desde la búsqueda.")).toBeVisible();
    expect(action("open-source")).toBeNull();
    answer("research_open_link", null);
    fireEvent.click(action("open-filing", rows[0]));
    expect(sent("research_open_link")).toEqual([{ target: "courtlistener_storage", path: "recap/a.pdf" }]);
    fireEvent.click(action("copy-citation"));
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith("Acme v. Bolt, No. 1:20-cv-1, D. Del.");
  });

  it("a keyboard chooses a paragraph with the arrows and more with Shift, and quotes them", async () => {
    const html = "<p>First point.</p><blockquote><p>Second point.</p></blockquote><ul><li>Third point.</li></ul>";
    await openItem(opinionDetail({ content: { ...opinionDetail().content, opinions: [{ id: "9001", kind: "020lead", author: null, html, pdf_path: null }] } }));
    const text = screen.getByRole("region", { name: "Texto de la opinión" });
    expect(text).toHaveAccessibleDescription(/las flechas arriba y abajo eligen un párrafo/);
    text.focus();
    const press = (key: string, shiftKey = false) => {
      fireEvent.keyDown(text, { key, shiftKey });
      fireEvent.keyUp(text, { key, shiftKey });
    };
    press("ArrowDown");
    expect(document.querySelector("[data-quote-preview]")).toHaveTextContent(/^First point\.$/);
    press("ArrowDown");
    expect(document.querySelector("[data-quote-preview]")).toHaveTextContent(/^Second point\.$/);
    press("ArrowDown", true);
    expect(document.querySelector("[data-quote-preview]")).toHaveTextContent(/^Second point\.\s*Third point\.$/);
    press("ArrowDown");
    expect(document.querySelector("[data-quote-preview]")).toHaveTextContent(/^Third point\.$/);
    fireEvent.click(action("save-quote"));
    expect(screen.getByRole("dialog", { name: "Guardar cita" })).toHaveTextContent("Third point.");
  });

  it("selected text becomes a quote with its note and the item is read again", async () => {
    await openItem(opinionDetail());
    selectInOpinion(2);
    expect(document.querySelector("[data-quote-bar]")).toBeNull();
    selectInOpinion(15);
    expect(document.querySelector("[data-quote-preview]")).toHaveTextContent("The court held");
    answer("add_research_quote", quote("q1"));
    answer("get_research_item", opinionDetail({ quotes: [quote("q1", { quote: "The court held" })] }));
    action("save-quote").focus();
    fireEvent.click(action("save-quote"));
    expect(screen.getByRole("dialog", { name: "Guardar cita" })).toBeInTheDocument();
    // A long quote scrolls in its box: Tab reaches it, named, so that the keys scroll it.
    expect(screen.getByRole("region", { name: "Texto citado" })).toHaveAttribute("tabindex", "0");
    fireEvent.change(within(document.querySelector("[data-quote-dialog]") as HTMLElement).getByRole("textbox"), {
      target: { value: " por qué importa " },
    });
    fireEvent.click(action("confirm-quote"));
    await waitFor(() => expect(document.querySelectorAll("[data-quote]")).toHaveLength(1));
    expect(sent("add_research_quote")).toEqual([
      { itemId: "i1", opinionId: "9001", quote: "The court held", note: " por qué importa " },
    ]);
    expect(document.querySelector("[data-quote-dialog]")).toBeNull();
    expect(sent("get_research_item")).toHaveLength(2);
    // The bar that opened the dialog is gone with the quote saved: focus is back in the text.
    expect(screen.getByRole("region", { name: "Texto de la opinión" })).toHaveFocus();
  });

  it("a failed quote stays in its dialog with the error", async () => {
    await openItem(opinionDetail());
    selectInOpinion(10);
    answer("add_research_quote", () => {
      throw commandError("validation");
    });
    fireEvent.click(action("save-quote"));
    fireEvent.click(action("confirm-quote"));
    expect(await within(document.querySelector("[data-quote-dialog]") as HTMLElement).findByRole("alert")).toHaveTextContent(
      "Revise los datos introducidos.",
    );
  });

  const cancelQuote = () => within(document.querySelector("[data-quote-dialog]") as HTMLElement).getByRole("button", { name: "Cancelar" });
  it.each(closeWays(cancelQuote))("the quote dialog closed by %s asks first with a note typed, and lets the note go", async (_way, close) => {
    await openItem(opinionDetail());
    selectInOpinion(15);
    fireEvent.click(action("save-quote"));
    const note = () => within(document.querySelector("[data-quote-dialog]") as HTMLElement).getByRole("textbox");
    fireEvent.change(note(), { target: { value: "por qué importa" } });
    const dialog = () => document.querySelector("[data-quote-dialog]");
    close();
    expect(discardPrompt()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Seguir editando" }));
    expect(discardPrompt()).toBeNull();
    expect(note()).toHaveValue("por qué importa");
    close();
    fireEvent.click(screen.getByRole("button", { name: "Descartar" }));
    expect(dialog()).toBeNull();
    // Opened again, the dialog starts without the note given up; without one it closes at once.
    fireEvent.click(action("save-quote"));
    expect(note()).toHaveValue("");
    close();
    expect(discardPrompt()).toBeNull();
    expect(dialog()).toBeNull();
  });

  it("a long selection is cut to its first 20,000 characters", async () => {
    const long = "x".repeat(20005);
    await openItem(opinionDetail({ content: { opinions: [{ id: "9001", kind: "lead", author: null, html: `<p>${long}</p>`, pdf_path: null }] } }));
    selectInOpinion(20005);
    answer("add_research_quote", quote("q1"));
    fireEvent.click(action("save-quote"));
    fireEvent.click(action("confirm-quote"));
    await waitFor(() => expect(sent("add_research_quote")).toHaveLength(1));
    expect((sent("add_research_quote")[0].quote as string).length).toBe(20000);
  });

  it("going back reads the list again", async () => {
    await openItem(opinionDetail());
    fireEvent.click(action("back-to-saved"));
    await waitFor(() => expect(sent("list_research_items")).toHaveLength(2));
  });
});

describe("quote card", () => {
  async function openWithQuotes(quotes: ResearchQuote[]) {
    answer("list_research_items", [item("i1")]);
    answer("get_research_item", opinionDetail({ quotes }));
    renderTab();
    await waitFor(() => expect(action("open-item")).toBeTruthy());
    fireEvent.click(action("open-item"));
    await waitFor(() => expect(document.querySelectorAll("[data-quote]")).toHaveLength(quotes.length));
  }

  it("offers saving only when the trimmed draft differs, and saves the draft as typed", async () => {
    await openWithQuotes([quote("q1", { note: "nota" })]);
    const box = within(document.querySelector("[data-quote]") as HTMLElement).getByRole("textbox");
    fireEvent.change(box, { target: { value: "  nota \n" } });
    expect(action("save-quote-note")).toBeNull();
    fireEvent.change(box, { target: { value: " nota nueva " } });
    answer("update_research_quote", quote("q1", { note: "nota nueva", revision_count: 2 }));
    fireEvent.click(action("save-quote-note"));
    await waitFor(() => expect(sent("get_research_item")).toHaveLength(2));
    expect(sent("update_research_quote")).toEqual([{ id: "q1", note: " nota nueva " }]);
  });

  it("versions: none offered for one, three listed newest first, each opening asks again", async () => {
    await openWithQuotes([quote("q1"), quote("q2", { revision_count: 3 })]);
    // Each quote's text scrolls in its box, reached by Tab and named apart from the others'.
    expect(screen.getAllByRole("region", { name: /^Texto citado/ }).map((r) => [r.getAttribute("aria-label"), r.tabIndex])).toEqual([
      ["Texto citado 1", 0],
      ["Texto citado 2", 0],
    ]);
    const [one, three] = [...document.querySelectorAll("[data-quote]")];
    expect(action("quote-versions", one)).toBeNull();
    expect(action("quote-versions", three)).toHaveTextContent("3 versiones");
    answer("research_quote_revisions", [
      { id: "r3", note: "", created_at: "2026-01-05T12:00:00Z" },
      { id: "r2", note: "segunda", created_at: "2026-01-05T11:00:00Z" },
      { id: "r1", note: "primera", created_at: "2026-01-05T10:00:00Z" },
    ]);
    fireEvent.click(action("quote-versions", three));
    await waitFor(() => expect(three.querySelectorAll("[data-quote-version]")).toHaveLength(3));
    const lines = [...three.querySelectorAll("[data-quote-version]")].map((l) => l.textContent ?? "");
    expect(lines[0].endsWith(": —")).toBe(true);
    expect(lines[2].endsWith(": primera")).toBe(true);
    fireEvent.click(action("quote-versions", three));
    expect(three.querySelector("[data-quote-versions]")).toBeNull();
    fireEvent.click(action("quote-versions", three));
    await waitFor(() => expect(sent("research_quote_revisions")).toHaveLength(2));
  });

  it("a failed delete shows its error in the card; a delete reads the item again", async () => {
    await openWithQuotes([quote("q1")]);
    answer("delete_research_quote", () => {
      throw commandError("not_found");
    });
    fireEvent.click(action("delete-quote"));
    fireEvent.click(action("confirm-delete-quote"));
    expect(await within(document.querySelector("[data-quote]") as HTMLElement).findByRole("alert")).toHaveTextContent(
      "No se encontró el elemento.",
    );
    answer("delete_research_quote", null);
    answer("get_research_item", opinionDetail({ quotes: [] }));
    await act(async () => fireEvent.click(action("confirm-delete-quote")));
    await waitFor(() => expect(document.querySelectorAll("[data-quote]")).toHaveLength(0));
  });

  it("Escape answers the delete question no, without a call", async () => {
    await openWithQuotes([quote("q1")]);
    expectEscapeAnswersNo(() => action("delete-quote"), () => action("confirm-delete-quote"));
    expect(sent("delete_research_quote")).toEqual([]);
  });
});

describe("citation texts", () => {
  it.each([
    [{ case_name: "A v. B", citations: ["1 U.S. 1", "2 S. Ct. 3"], court: "Supreme Court", court_citation: "U.S.", date_filed: "2010-01-21", docket_number: "9" }, "A v. B, 1 U.S. 1, 2 S. Ct. 3 (U.S. 2010)"],
    [{ case_name: "A v. B", citations: [], court: "First Circuit", court_citation: null, date_filed: null, docket_number: "9" }, "A v. B, No. 9 (First Circuit)"],
    [{ case_name: "A v. B", citations: [], court: "", court_citation: null, date_filed: "1999-05-01", docket_number: null }, "A v. B (1999)"],
  ])("opinion hit %#", (hit, text) => {
    expect(opinionCitation(hit)).toBe(text);
  });

  it("a docket without a number is its title and court", () => {
    expect(savedCitationText(item("i", { kind: "docket", title: "T", court: "C" }), null)).toBe("T, C");
  });
});
