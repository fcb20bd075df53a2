import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { answer, calls, commandError, resetFakeBridge } from "../app/testing/fakeBridge";
import { announceMerged, resetMergedForTests } from "../frame/merged";
import i18n from "../i18n";
import { DocketView } from "./DocketView";
import type { DocketHit, OpinionHit } from "./hits";
import { OpinionView } from "./OpinionView";
import type { ResearchSaveTarget } from "./ResearchTab";
import { CasePickerDialog } from "./CasePickerDialog";
import { CourtListenerTokenForm, UsageMeter } from "./TokenForm";

const sent = (command: string) => calls.filter((c) => c.command === command).map((c) => c.args);
const action = (name: string) => document.querySelector(`[data-action="${name}"]`) as HTMLButtonElement;

const opinionHit = (extra: Partial<OpinionHit> = {}): OpinionHit => ({
  cluster_id: "42", case_name: "Smith v. Jones", court: "Supreme Court", court_id: "scotus", court_citation: "U.S.",
  date_filed: "2010-01-21", docket_number: "08-205", citations: [], cite_count: 7, status: "Published", judge: null,
  url: "/opinion/42/smith/", snippet: "", opinions: [{ id: "9001", kind: "020lead", pdf_path: "pdf/2010/a.pdf" }], ...extra,
});

const target = (onSaved = vi.fn()): ResearchSaveTarget => ({
  archiveId: "a1",
  cases: [{ id: "c1", number: 1, title: "Desahucio" }],
  defaultCaseId: "c1",
  onSaved,
});

function selectInOpinion(length: number) {
  const box = document.querySelector("[data-opinion-text]") as HTMLElement;
  const node = document.createTreeWalker(box, NodeFilter.SHOW_TEXT).nextNode() as Text;
  const range = document.createRange();
  range.setStart(node, 0);
  range.setEnd(node, Math.min(length, node.length));
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
  fireEvent.mouseUp(box);
}

beforeEach(async () => {
  resetFakeBridge();
  resetMergedForTests();
  await i18n.changeLanguage("en");
  answer("research_opinion", { id: "9001", kind: "020lead", author: "Roberts", html: "<p>The court held that rent is due.</p>" });
  answer("research_save_opinion", { id: "item-1" });
  answer("add_research_quote", null);
  Object.defineProperty(navigator, "clipboard", { value: { writeText: vi.fn(() => Promise.resolve()) }, configurable: true });
});

describe("opinion view", () => {
  it("the header's second line begins with the cite count when there are no citations", () => {
    render(<OpinionView hit={opinionHit()} onBack={() => {}} onCitation={() => {}} />);
    expect(screen.getByText("cited 7 times · Published")).toBeVisible();
  });

  it("names the publication status in the interface's language, and an unknown one as the service wrote it", async () => {
    await i18n.changeLanguage("es");
    const { unmount } = render(<OpinionView hit={opinionHit()} onBack={() => {}} onCitation={() => {}} />);
    expect(screen.getByText(/Publicada/)).toBeVisible();
    unmount();
    render(<OpinionView hit={opinionHit({ status: "Withdrawn" })} onBack={() => {}} onCitation={() => {}} />);
    expect(screen.getByText(/Withdrawn/)).toBeVisible();
    await i18n.changeLanguage("en");
  });

  it("on the main view attaching is disabled with its hint, and saving asks for a place", async () => {
    render(<OpinionView hit={opinionHit()} onBack={() => {}} onCitation={() => {}} />);
    expect(action("attach-pdf")).toBeDisabled();
    expect(action("attach-pdf")).toHaveAttribute("title", "To attach the PDF, open the client's archive");
    fireEvent.click(action("save-opinion"));
    expect(document.querySelector("[data-case-picker]")).toBeTruthy();
  });

  it("in an archive a quote on an unsaved opinion saves it to the default case, then adds the quote", async () => {
    const onSaved = vi.fn();
    render(<OpinionView hit={opinionHit()} target={target(onSaved)} onBack={() => {}} onCitation={() => {}} />);
    await waitFor(() => expect(document.querySelector("[data-opinion-text]")).toBeTruthy());
    selectInOpinion(20);
    fireEvent.click(action("save-quote"));
    fireEvent.change(document.querySelector('[name="quote-note"]')!, { target: { value: "for the motion" } });
    fireEvent.click(action("confirm-quote"));
    await waitFor(() => expect(sent("add_research_quote")).toHaveLength(1));
    expect(sent("research_save_opinion")).toEqual([{ archiveId: "a1", caseId: "c1", hit: opinionHit() }]);
    expect(sent("add_research_quote")[0]).toEqual({
      itemId: "item-1", opinionId: "9001", quote: "The court held that", note: "for the motion",
    });
    await waitFor(() => expect(screen.getByText("Quote saved to #1 Desahucio.")).toBeVisible());
    expect(document.querySelector("[data-quote-dialog]")).toBeNull();
    expect(onSaved).toHaveBeenCalledTimes(2);
    // A second quote goes to the item already saved.
    selectInOpinion(10);
    fireEvent.click(action("save-quote"));
    fireEvent.click(action("confirm-quote"));
    await waitFor(() => expect(sent("add_research_quote")).toHaveLength(2));
    expect(sent("research_save_opinion")).toHaveLength(1);
  });

  it("on the main view a quote whose place question is cancelled saves nothing and says why", async () => {
    render(<OpinionView hit={opinionHit()} onBack={() => {}} onCitation={() => {}} />);
    await waitFor(() => expect(document.querySelector("[data-opinion-text]")).toBeTruthy());
    selectInOpinion(20);
    fireEvent.click(action("save-quote"));
    fireEvent.click(action("confirm-quote"));
    await waitFor(() => expect(document.querySelector("[data-case-picker]")).toBeTruthy());
    fireEvent.click(screen.getAllByText("Cancel").at(-1)!);
    await waitFor(() => expect(screen.getByText("Choose where to save the decision to save the quote.")).toBeVisible());
    expect(sent("research_save_opinion")).toHaveLength(0);
    expect(sent("add_research_quote")).toHaveLength(0);
  });

  it("a failed save leaves the view unsaved and shows the error; saving again sends again", async () => {
    answer("research_save_opinion", () => {
      throw commandError("no_open_session");
    });
    render(<OpinionView hit={opinionHit()} target={target()} onBack={() => {}} onCitation={() => {}} />);
    fireEvent.click(action("save-opinion"));
    await waitFor(() => expect(document.querySelector('[data-view-status="error"]')).toBeTruthy());
    expect(action("save-opinion").textContent).toBe("Save to case");
    answer("research_save_opinion", { id: "item-1" });
    fireEvent.click(action("save-opinion"));
    await waitFor(() => expect(screen.getByText("Saved to #1 Desahucio. It can be read offline.")).toBeVisible());
    expect(action("save-opinion").textContent).toBe("✓ Saved");
  });

  it("attaching sends the PDF path and the case name, and names the file it became", async () => {
    answer("research_attach_pdf", { filename: "Smith v. Jones.pdf" });
    render(<OpinionView hit={opinionHit()} target={target()} onBack={() => {}} onCitation={() => {}} />);
    fireEvent.click(action("attach-pdf"));
    await waitFor(() => expect(screen.getByText('"Smith v. Jones.pdf" was attached to #1 Desahucio.')).toBeVisible());
    expect(sent("research_attach_pdf")).toEqual([
      { archiveId: "a1", caseId: "c1", path: "pdf/2010/a.pdf", title: "Smith v. Jones" },
    ]);
  });

  it("a hit without opinions shows no text, no tabs and no PDF actions", () => {
    render(<OpinionView hit={opinionHit({ opinions: [] })} target={target()} onBack={() => {}} onCitation={() => {}} />);
    expect(screen.getByText("No text is available for this decision.")).toBeVisible();
    expect(action("attach-pdf")).toBeNull();
    expect(action("open-pdf")).toBeNull();
    expect(document.querySelector('[role="tablist"]')).toBeNull();
  });

  it.each([
    ["en", ["Concurrence · Roberts", "Dissent", "Opinion 3", "Opinion", "Unanimous"]],
    ["es", ["Concurrente · Roberts", "Disidente", "Opinión 3", "Opinión", "Unánime"]],
  ])("names its tabs by the loaded kind, else the listed kind, else the position (%s)", async (language, names) => {
    await i18n.changeLanguage(language);
    answer("research_opinion", { id: "9001", kind: "030concurrence", author: "Roberts", html: "<p>Text.</p>" });
    const opinions = [
      { id: "9001", kind: "020lead", pdf_path: null },
      { id: "9002", kind: "040dissent", pdf_path: null },
      { id: "9003", kind: "", pdf_path: null },
      { id: "9004", kind: "055footnote", pdf_path: null },
      { id: "9005", kind: "015unamimous", pdf_path: null },
    ];
    render(<OpinionView hit={opinionHit({ opinions })} onBack={() => {}} onCitation={() => {}} />);
    const tabs = () => [...document.querySelectorAll('[role="tab"]')].map((tab) => tab.textContent);
    await waitFor(() => expect(tabs()).toEqual(names));
    expect(sent("research_opinion")).toEqual([{ id: "9001" }]);
  });

  it("links in the text: #cl- reports the cluster, nothing is followed", async () => {
    answer("research_opinion", { id: "9001", kind: "", author: null, html: '<p><a href="#cl-77">See</a> <a href="https://evil.example/">out</a></p>' });
    const onCitation = vi.fn();
    render(<OpinionView hit={opinionHit()} onBack={() => {}} onCitation={onCitation} />);
    await waitFor(() => expect(screen.getByText("See")).toBeTruthy());
    const click = (text: string) => {
      const event = new MouseEvent("click", { bubbles: true, cancelable: true });
      screen.getByText(text).dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(click("See")).toBe(true);
    expect(click("out")).toBe(true);
    expect(onCitation.mock.calls).toEqual([["77"]]);
    expect(sent("research_open_link")).toHaveLength(0);
  });
});

describe("docket view", () => {
  const docket = (extra: Partial<DocketHit> = {}): DocketHit => ({
    docket_id: "5", case_name: "Doe v. Roe", court: "District of Puerto Rico", court_id: "prd", docket_number: "3:24-cv-1",
    date_filed: null, date_terminated: null, nature_of_suit: "Contract", cause: null, assigned_to: null, url: null,
    documents: [
      { id: "700", entry_number: null, document_number: null, attachment_number: "0", description: "", entry_date: null,
        page_count: 2, available: true, pdf_path: "recap/x.pdf", url: null },
      { id: "701", entry_number: "4", document_number: null, attachment_number: null, description: "Order", entry_date: null,
        page_count: null, available: false, pdf_path: null, url: null },
    ],
    more_docs: true,
    ...extra,
  });

  it("lists filings with their numbers; free ones attach under a title ending with the document id", async () => {
    answer("research_attach_pdf", { filename: "Doe v. Roe - 700.pdf" });
    render(<DocketView hit={docket()} target={target()} onBack={() => {}} />);
    const numbers = [...document.querySelectorAll("[data-filing-number]")].map((e) => e.textContent);
    expect(numbers).toEqual(["—", "4"]);
    expect(screen.getByText("(no description)")).toBeVisible();
    expect(screen.getByText("PACER only")).toBeVisible();
    expect(screen.getByText("There are more entries; see the full docket on CourtListener.")).toBeVisible();
    fireEvent.click(action("attach-filing"));
    await waitFor(() => expect(sent("research_attach_pdf")).toHaveLength(1));
    expect(sent("research_attach_pdf")[0]).toEqual({ archiveId: "a1", caseId: "c1", path: "recap/x.pdf", title: "Doe v. Roe - 700" });
  });

  it("saves the docket to a case chosen from the menu", async () => {
    answer("research_save_docket", null);
    const onSaved = vi.fn();
    render(<DocketView hit={docket()} target={target(onSaved)} onBack={() => {}} />);
    fireEvent.click(action("save-docket-choose"));
    fireEvent.click(document.querySelector('[data-save-place="general"]')!);
    await waitFor(() => expect(screen.getByText("Saved to General. It can be read offline.")).toBeVisible());
    expect(sent("research_save_docket")).toEqual([{ archiveId: "a1", caseId: null, hit: docket() }]);
    expect(onSaved).toHaveBeenCalledOnce();
  });
});

describe("token form and usage meter", () => {
  it("the save button stays off for blank text; a token is sent as typed and checked", async () => {
    let stored: string | null = null;
    answer("research_settings", () => ({ has_token: stored !== null, token_hint: stored ? "…wxyz" : null }));
    answer("save_research_token", ({ token }: Record<string, unknown>) => {
      stored = token as string | null;
      return null;
    });
    answer("research_usage", { rows: [], membership: null, paused_for: null });
    const onSaved = vi.fn();
    render(<CourtListenerTokenForm onSaved={onSaved} />);
    const field = document.querySelector('[name="research-token"]') as HTMLInputElement;
    fireEvent.change(field, { target: { value: "   " } });
    expect(action("save-token")).toBeDisabled();
    expect(action("remove-token")).toBeNull();
    fireEvent.change(field, { target: { value: " abc " } });
    fireEvent.click(action("save-token"));
    await waitFor(() => expect(screen.getByText("Connected to CourtListener.")).toBeVisible());
    expect(sent("save_research_token")).toEqual([{ token: " abc " }]);
    expect(field.value).toBe("");
    expect(screen.getByText("Token saved (…wxyz); paste a new one to change it")).toBeVisible();
    expect(onSaved).toHaveBeenLastCalledWith(true);

    fireEvent.click(action("remove-token"));
    await waitFor(() => expect(screen.getByText("Token removed.")).toBeVisible());
    expect(sent("save_research_token")[1]).toEqual({ token: null });
    expect(screen.getByText("CourtListener access token")).toBeVisible();
    expect(action("remove-token")).toBeNull();
    expect(action("check-connection")).toBeNull();
    expect(onSaved).toHaveBeenLastCalledWith(false);
  });

  it.each([
    ["en", true, "Token saved (…abcd) but refused by CourtListener; paste a valid one to replace it",
      "CourtListener refused this token. Paste the token of your CourtListener account here and save it. (CourtListener: “Invalid token.”)"],
    ["es", false, "Token guardado (…abcd) pero rechazado por CourtListener; pegue uno válido para reemplazarlo",
      "CourtListener rechazó este token. Pegue aquí el token de su cuenta de CourtListener y guárdelo. (CourtListener: «Invalid token.»)"],
  ])("in %s a refused token stays saved, marked refused, with the refusal worded for the form (compact %s)", async (lang, compact, label, refusal) => {
    await i18n.changeLanguage(lang);
    let valid = false;
    answer("research_settings", { has_token: true, token_hint: "…abcd" });
    answer("save_research_token", null);
    answer("research_usage", () => {
      if (!valid) throw commandError("source_auth", { detail: "Invalid token." });
      return { rows: [], membership: null, paused_for: null };
    });
    const onSaved = vi.fn();
    render(<CourtListenerTokenForm compact={compact} onSaved={onSaved} />);
    fireEvent.change(document.querySelector('[name="research-token"]')!, { target: { value: "bad" } });
    fireEvent.click(action("save-token"));
    await waitFor(() => expect(document.querySelector('[data-token-status="error"]')?.textContent).toBe(refusal));
    expect(screen.getByText(label)).toBeVisible();
    expect(onSaved).not.toHaveBeenCalled();

    // A good token saved after it takes the mark away.
    valid = true;
    fireEvent.change(document.querySelector('[name="research-token"]')!, { target: { value: "good" } });
    fireEvent.click(action("save-token"));
    await waitFor(() => expect(document.querySelector('[data-token-status="success"]')).toBeTruthy());
    expect(document.querySelector("[data-token-refused]")).toBeNull();
  });

  it("the settings' form marks a kept token refused when the service refuses it, until a check goes through", async () => {
    let valid = false;
    answer("research_settings", { has_token: true, token_hint: "…abcd" });
    answer("research_usage", () => {
      if (!valid) throw commandError("source_auth", { detail: "" });
      return { rows: [], membership: null, paused_for: null };
    });
    render(<CourtListenerTokenForm />);
    await waitFor(() => expect(document.querySelector("[data-token-refused]")).toBeTruthy());
    expect(document.querySelector('[data-token-status="error"]')?.textContent).toBe(
      "CourtListener refused this token. Paste the token of your CourtListener account here and save it.",
    );
    valid = true;
    fireEvent.click(action("check-connection"));
    await waitFor(() => expect(document.querySelector("[data-token-refused]")).toBeNull());
    expect(screen.getByText("Token saved (…abcd); paste a new one to change it")).toBeVisible();
  });

  it("the compact form has no intro, meter or check button", async () => {
    answer("research_settings", { has_token: true, token_hint: "…abcd" });
    answer("research_usage", { rows: [{ rate: "5/m", limit: 5, remaining: 4, window_seconds: 60, reset_at: null }], membership: null, paused_for: null });
    render(<CourtListenerTokenForm compact />);
    await waitFor(() => expect(action("remove-token")).toBeTruthy());
    expect(screen.queryByText(/Research uses CourtListener/)).toBeNull();
    expect(document.querySelector("[data-usage-meter]")).toBeNull();
    expect(action("check-connection")).toBeNull();
    expect(screen.getByText(/Free CourtListener accounts allow/)).toBeVisible();
  });

  it("the meter lists windows shortest first and shows the latest reset of the exhausted ones", async () => {
    answer("research_usage", {
      rows: [
        { rate: "", limit: 125, remaining: 0, window_seconds: 86400, reset_at: "2026-01-05T18:30:00Z" },
        { rate: "", limit: 9, remaining: 9, window_seconds: 604800, reset_at: null },
        { rate: "", limit: 5, remaining: 3, window_seconds: 60, reset_at: null },
        { rate: "", limit: 50, remaining: -1, window_seconds: 120, reset_at: "2026-01-05T17:05:00Z" },
      ],
      membership: "Free",
      paused_for: 30,
    });
    render(<UsageMeter />);
    await waitFor(() => expect(document.querySelector('[data-usage-meter="exhausted"]')).toBeTruthy());
    expect(screen.getByText(
      "Your CourtListener account (free): 3 of 5 left this minute · -1 of 50 this hour · 0 of 125 today · 9 of 9",
    )).toBeVisible();
    // The tests run in UTC. The text as written, not as the queries read it (they take any space
    // for a plain one): a plain space before the day period whatever the ICU version.
    expect(document.querySelector("[data-usage-exhausted]")?.textContent).toBe("Limit reached: you can search again at 6:30 PM.");
    expect(screen.getByText("Pendrel will pause 30 s before sending requests again.")).toBeVisible();
  });

  it.each([
    ["es", "free", "Su cuenta de CourtListener (gratuita): "],
    ["en", "free", "Your CourtListener account (free): "],
    ["es", "Premium", "Su cuenta de CourtListener (Premium): "],
  ])("in %s the account level %s reads %s", async (lang, membership, text) => {
    await i18n.changeLanguage(lang);
    answer("research_usage", {
      rows: [{ rate: "", limit: 5, remaining: 3, window_seconds: 60, reset_at: null }],
      membership,
      paused_for: null,
    });
    render(<UsageMeter />);
    await waitFor(() => expect(document.querySelector("[data-usage-meter]")).toBeTruthy());
    expect(document.querySelector("[data-usage-meter] p")?.textContent).toContain(text);
  });

  it("the reset time reads with a plain space where the engine writes a narrow no-break one", async () => {
    // What the script engine gives with the ICU versions that put U+202F before the day period,
    // by either way of asking it.
    const prototype = Intl.DateTimeFormat.prototype as unknown as Record<string, unknown>;
    const format = vi.spyOn(prototype, "format", "get").mockReturnValue(() => "6:30\u202fPM");
    const time = vi.spyOn(Date.prototype, "toLocaleTimeString").mockReturnValue("6:30\u202fPM");
    try {
      answer("research_usage", {
        rows: [{ rate: "", limit: 125, remaining: 0, window_seconds: 86400, reset_at: "2026-01-05T18:30:00Z" }],
        membership: null,
        paused_for: null,
      });
      render(<UsageMeter />);
      await waitFor(() => expect(document.querySelector("[data-usage-exhausted]")).toBeTruthy());
      expect(document.querySelector("[data-usage-exhausted]")?.textContent).toBe("Limit reached: you can search again at 6:30 PM.");
    } finally {
      format.mockRestore();
      time.mockRestore();
    }
  });
});

describe("save to a case", () => {
  it.each(["en", "es"])("in %s Escape in the client list closes the list, and the next one the dialog", async (lang) => {
    await i18n.changeLanguage(lang);
    answer("list_archives", [{ id: "a1", kind: "person", display_name: "Ana Ruiz", case_count: 1 }]);
    const onCancel = vi.fn();
    render(<CasePickerDialog onPick={vi.fn()} onCancel={onCancel} />);
    const box = screen.getByRole("combobox");
    fireEvent.focus(box);
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(1));
    fireEvent.keyDown(box, { key: "Escape" });
    expect(box).toHaveAttribute("aria-expanded", "false");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.keyDown(box, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledOnce();
  });
});

describe("after a merge of what another computer changed", () => {
  const merge = () => act(async () => announceMerged([{ device: "Laptop", changes: 1 }]));
  const tokenLabel = () => document.querySelector("[data-token-form] label span")?.textContent;
  const tokenField = () => document.querySelector('[name="research-token"]') as HTMLInputElement;

  /** The token form over a kept token the laptop may replace; the service accepts `valid`. */
  function keptToken(hint: string | null, valid: string[]) {
    const kept = { hint };
    answer("research_settings", () => ({ has_token: kept.hint !== null, token_hint: kept.hint }));
    answer("research_usage", () => {
      if (!valid.includes(kept.hint ?? "")) throw commandError("source_auth", { detail: "" });
      return { rows: [], membership: null, paused_for: null };
    });
    return kept;
  }

  it.each([
    { name: "replaced by another", was: "…1111", now: "…3333", label: "Token saved (…3333); paste a new one to change it", has: true },
    { name: "removed", was: "…1111", now: null, label: "CourtListener access token", has: false },
    { name: "saved where none was", was: null, now: "…3333", label: "Token saved (…3333); paste a new one to change it", has: true },
  ])("the token form shows the token $name there and keeps a token typed here", async ({ was, now, label, has }) => {
    const kept = keptToken(was, ["…1111", "…3333"]);
    const onSaved = vi.fn();
    render(<CourtListenerTokenForm onSaved={onSaved} />);
    await waitFor(() => expect(tokenLabel()).toBe(was === null ? "CourtListener access token" : `Token saved (${was}); paste a new one to change it`));
    fireEvent.change(tokenField(), { target: { value: "typed9999" } });
    kept.hint = now;
    await merge();
    await waitFor(() => expect(tokenLabel()).toBe(label));
    expect(tokenField().value).toBe("typed9999");
    expect(action("remove-token") !== null).toBe(has);
    expect(onSaved).toHaveBeenCalledExactlyOnceWith(has);
  });

  it("checks the token the other computer kept: the mark of the old one's refusal goes", async () => {
    const kept = keptToken("…1111", ["…3333"]);
    render(<CourtListenerTokenForm />);
    await waitFor(() => expect(document.querySelector("[data-token-refused]")).toBeTruthy());
    expect(document.querySelector('[data-token-status="error"]')).toBeTruthy();
    const asked = sent("research_usage").length;
    kept.hint = "…3333";
    await merge();
    await waitFor(() => expect(sent("research_usage").length).toBeGreaterThan(asked));
    await waitFor(() => expect(document.querySelector("[data-token-refused]")).toBeNull());
    expect(document.querySelector("[data-token-status]")).toBeNull();
    expect(tokenLabel()).toBe("Token saved (…3333); paste a new one to change it");
  });

  it("a merge that left the token as it was changes nothing in the form", async () => {
    keptToken("…1111", ["…1111"]);
    answer("save_research_token", null);
    const onSaved = vi.fn();
    render(<CourtListenerTokenForm onSaved={onSaved} />);
    await waitFor(() => expect(tokenLabel()).toBe("Token saved (…1111); paste a new one to change it"));
    fireEvent.change(tokenField(), { target: { value: "tok1111" } });
    fireEvent.click(action("save-token"));
    await waitFor(() => expect(screen.getByText("Connected to CourtListener.")).toBeVisible());
    // The meter's first load, the save's check, and the meter's reload the check asks for: the
    // reload is sent by an effect after "Connected" shows, so it is waited for, not assumed.
    await waitFor(() => expect(sent("research_usage")).toHaveLength(3));
    await merge();
    await waitFor(() => expect(sent("research_settings")).toHaveLength(3));
    // Lets the merge's reread take its answer and any effect it caused run.
    await act(() => new Promise((settled) => setTimeout(settled, 0)));
    expect(screen.getByText("Connected to CourtListener.")).toBeVisible();
    expect(sent("research_usage")).toHaveLength(3);
    expect(onSaved).toHaveBeenCalledOnce();
  });

  const client = (name: string) => ({ id: "a1", kind: "person", display_name: name, reference: null, active_cases: 1 });
  const caseRow = (id: string, number: number, title: string) => ({ id, archive_id: "a1", number, title, status: "active", reference: null });
  const shownCases = () => [...document.querySelectorAll("[data-pick-case]")].map((row) => row.getAttribute("data-pick-case"));

  async function chooseClient(archives: { list: unknown[] }) {
    render(<CasePickerDialog onPick={vi.fn()} onCancel={vi.fn()} />);
    fireEvent.focus(screen.getByRole("combobox"));
    fireEvent.click(await screen.findByRole("option", { name: /Ana Ruiz/ }));
    await waitFor(() => expect(shownCases()).toEqual(["general", "c1"]));
    return archives;
  }

  it("the case picker shows the chosen client's cases and name as the other computer left them", async () => {
    const archives = { list: [client("Ana Ruiz")] };
    let cases = [caseRow("c1", 1, "Desahucio")];
    answer("list_archives", () => archives.list);
    answer("list_cases", () => cases);
    await chooseClient(archives);
    archives.list = [client("Ana Ruiz Soto")];
    cases = [...cases, caseRow("c2", 2, "Cobro")];
    await merge();
    await waitFor(() => expect(shownCases()).toEqual(["general", "c1", "c2"]));
    await waitFor(() => expect(document.querySelector("[data-client-chosen]")).toHaveTextContent("Ana Ruiz Soto"));
  });

  it("the case picker lets go of a client deleted on the other computer", async () => {
    const archives = { list: [client("Ana Ruiz")] };
    answer("list_archives", () => archives.list);
    answer("list_cases", () => {
      if (archives.list.length === 0) throw commandError("not_found");
      return [caseRow("c1", 1, "Desahucio")];
    });
    await chooseClient(archives);
    archives.list = [];
    await merge();
    await waitFor(() => expect(document.querySelector("[data-client-chosen]")).toBeNull());
    expect(shownCases()).toEqual([]);
    expect(screen.getByRole("combobox")).toBeInTheDocument();
  });
});
