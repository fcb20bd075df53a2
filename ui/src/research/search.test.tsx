import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { answer, calls, commandError, resetFakeBridge } from "../app/testing/fakeBridge";
import { holdsUnsaved, KeptDraftsScope, typedIn, type KeptDrafts } from "../frame/keptDrafts";
import { announceMerged, resetMergedForTests } from "../frame/merged";
import i18n from "../i18n";
import type { DocketHit, OpinionHit } from "./hits";
import { ResearchSearch } from "./ResearchSearch";

const sent = (command: string) => calls.filter((c) => c.command === command).map((c) => c.args);
const action = (name: string) => document.querySelector(`[data-action="${name}"]`) as HTMLElement;
const check = (name: string) => document.querySelector(`[data-check="${name}"]`) as HTMLInputElement;
const countLine = () => document.querySelector("[data-count-line]");
const hitNames = () => [...document.querySelectorAll("[data-opinion-hit] span:first-child")].map((e) => e.textContent);

const court = (id: string, name: string, level = "supreme") => ({ id, name, level, in_use: true });
const courtGroups = [
  { key: "federal", courts: [court("scotus", "Supreme Court"), court("ca1", "First Circuit", "appellate")] },
  { key: "Puerto Rico", courts: [court("prsupreme", "Supreme Court of Puerto Rico"), court("ca1", "First Circuit", "appellate")] },
  { key: "Texas", courts: [court("tex", "Texas Supreme Court")] },
];

function opinion(id: string, case_name: string, court_id = "scotus", courtName = "Supreme Court"): OpinionHit {
  return {
    cluster_id: id, case_name, court: courtName, court_id, court_citation: null, date_filed: "2020-05-01",
    docket_number: null, citations: [], cite_count: 0, status: null, judge: null, url: null, snippet: "",
    opinions: [{ id: `9${id}`, kind: "020lead", pdf_path: null }],
  };
}

function setUp({ hasToken = true } = {}) {
  answer("research_categories", [
    [{ id: "civil", group: "g1", es: "Civil", en: "Civil law", terms: [] }, { id: "tort", group: "g1", es: "Daños", en: "Torts", terms: [] }],
    [["g1", "Derecho civil", "Civil law"]],
  ]);
  answer("research_settings", { has_token: hasToken, token_hint: hasToken ? "…abcd" : null });
  answer("research_courts", courtGroups);
  answer("research_usage", { rows: [], membership: null, paused_for: null });
}

async function submit(query = "rent") {
  fireEvent.change(document.querySelector('[data-field="query"]')!, { target: { value: query } });
  fireEvent.submit(document.querySelector("[data-search-form]")!);
}

beforeEach(() => {
  resetFakeBridge();
  resetMergedForTests();
});

describe("court selection", () => {
  it("in Spanish all courts of Puerto Rico start selected; the badge counts them", async () => {
    setUp();
    render(<ResearchSearch />);
    await waitFor(() => expect(document.querySelector("[data-badge]")?.textContent).toBe("2"));
    answer("research_search", { kind: "opinions", results: [], count: 0, next: null });
    await submit();
    await waitFor(() => expect(sent("research_search")).toHaveLength(1));
    expect((sent("research_search")[0].params as { courts: string[] }).courts).toEqual(["prsupreme", "ca1"]);
  });

  it("in English nothing is selected", async () => {
    await i18n.changeLanguage("en");
    setUp();
    render(<ResearchSearch />);
    await waitFor(() => expect(sent("research_courts")).toHaveLength(1));
    await act(async () => {});
    expect(document.querySelector("[data-badge]")).toBeNull();
  });

  it("choosing Puerto Rico leaves the federal group partly selected, with ca1 once", async () => {
    await i18n.changeLanguage("en");
    setUp();
    render(<ResearchSearch />);
    fireEvent.click(document.querySelector('[data-filter="jurisdiction"]')!);
    await waitFor(() => expect(check("group-Puerto Rico")).toBeTruthy());
    fireEvent.click(check("group-Puerto Rico"));
    expect(check("group-Puerto Rico").checked).toBe(true);
    expect(check("group-federal").indeterminate).toBe(true);
    fireEvent.click(check("group-federal"));
    expect(check("group-federal").checked).toBe(true);
    expect(document.querySelector("[data-badge]")?.textContent).toBe("3");
  });

  it("a failed court list shows its error with a retry that loads it; the lawyer can clear the selection", async () => {
    setUp();
    let failing = true;
    answer("research_courts", () => {
      if (failing) throw commandError("network");
      return courtGroups;
    });
    render(<ResearchSearch />);
    fireEvent.click(document.querySelector('[data-filter="jurisdiction"]')!);
    await waitFor(() => expect(document.querySelector("[data-courts-error]")?.textContent).toContain("No se pudo conectar"));
    failing = false;
    fireEvent.click(action("retry-courts"));
    await waitFor(() => expect(document.querySelector("[data-badge]")?.textContent).toBe("2"));
    expect(document.querySelector("[data-courts-error]")).toBeNull();
    fireEvent.click(action("all-jurisdictions"));
    expect(document.querySelector("[data-badge]")).toBeNull();
  });
});

describe("searching and paging", () => {
  it("a further page is appended with the cursor; a new search starts over", async () => {
    await i18n.changeLanguage("en");
    setUp();
    const pages: Record<string, unknown> = {
      first: { kind: "opinions", results: [opinion("1", "Alpha"), opinion("2", "Beta")], count: 3, next: "cursor-2" },
      "cursor-2": { kind: "opinions", results: [opinion("3", "Gamma")], count: 3, next: null },
    };
    answer("research_search", ({ params }: Record<string, unknown>) => pages[(params as { cursor: string | null }).cursor ?? "first"]);
    render(<ResearchSearch />);
    await submit("rent");
    await waitFor(() => expect(hitNames()).toEqual(["Alpha", "Beta"]));
    expect(countLine()).toHaveTextContent(/^3 results$/);
    expect(sent("research_search")[0]).toEqual({
      params: {
        kind: "opinions", q: "rent", case_name: null, docket_number: null, citation: null, courts: [],
        categories: [], filed_after: null, filed_before: null, order: "relevance", cursor: null,
      },
    });
    fireEvent.click(action("more"));
    await waitFor(() => expect(hitNames()).toEqual(["Alpha", "Beta", "Gamma"]));
    expect((sent("research_search")[1].params as { cursor: string }).cursor).toBe("cursor-2");
    expect(action("more")).toBeNull();

    // A docket search replaces the list; the opinions are gone for good.
    fireEvent.click(document.querySelector('[data-mode="recap"]')!);
    answer("research_search", { kind: "recap", results: [], count: null, next: null });
    await submit("smith");
    await waitFor(() => expect(document.querySelector('[data-results="recap"]')).toBeTruthy());
    expect(screen.getByText("No results. Try fewer filters or other words.")).toBeVisible();
    expect(countLine()).toHaveTextContent(/^0 results shown$/);
  });

  it("switching the search mode clears the list and its cursor, and drops a late answer of the old mode", async () => {
    await i18n.changeLanguage("en");
    setUp();
    answer("research_search", { kind: "opinions", results: [opinion("1", "Alpha")], count: 3, next: "cursor-2" });
    render(<ResearchSearch />);
    await submit("rent");
    await waitFor(() => expect(hitNames()).toEqual(["Alpha"]));
    expect(action("more")).toBeTruthy();
    fireEvent.click(document.querySelector('[data-mode="recap"]')!);
    expect(hitNames()).toEqual([]);
    expect(action("more")).toBeNull();
    expect(document.querySelector("[data-results]")).toBeNull();
    // back to case law, the old page is gone too: nothing offers the old cursor
    fireEvent.click(document.querySelector('[data-mode="opinions"]')!);
    expect(action("more")).toBeNull();
  });

  it("an empty date field hides the date the engine draws in it until it is used", async () => {
    await i18n.changeLanguage("en");
    setUp();
    render(<ResearchSearch />);
    const from = document.querySelector<HTMLInputElement>('[data-field="from"]')!;
    expect(from).toHaveAttribute("data-empty");
    expect(from.className).toContain("text-transparent");
    fireEvent.change(from, { target: { value: "2020-01-01" } });
    expect(from).not.toHaveAttribute("data-empty");
    expect(from.className).not.toContain("text-transparent");
  });

  it("a late answer of an older search never replaces the newer one", async () => {
    await i18n.changeLanguage("en");
    setUp();
    const waiting: ((value: unknown) => void)[] = [];
    answer("research_search", () => new Promise((resolve) => waiting.push(resolve)));
    render(<ResearchSearch />);
    await submit("old");
    await submit("new");
    await waitFor(() => expect(waiting).toHaveLength(2));
    await act(async () => waiting[1]({ kind: "opinions", results: [opinion("2", "Newer")], count: 1, next: null }));
    await act(async () => waiting[0]({ kind: "opinions", results: [opinion("1", "Older")], count: 1, next: null }));
    expect(hitNames()).toEqual(["Newer"]);
  });

  it.each([
    ["results", () => answer("research_search", { kind: "opinions", results: [opinion("1", "Alpha")], count: 1, next: null }), "status", "1 result"],
    ["an error", () => answer("research_search", () => { throw commandError("rate_limited"); }), "alert", "CourtListener"],
  ])("brings a new search's %s into view and says it aloud", async (_, give, role, said) => {
    await i18n.changeLanguage("en");
    setUp();
    give();
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    render(<ResearchSearch />);
    // A status region is said when its text changes: it is on the page, empty, before the answer.
    const status = screen.getByRole("status");
    expect(status).toHaveTextContent(/^$/);
    await submit();
    await waitFor(() => expect(scrolled).toHaveBeenCalledOnce());
    expect(scrolled.mock.contexts[0]).toHaveAttribute("data-search-landing");
    if (role === "status") expect(status).toHaveTextContent(said);
    else expect(screen.getByRole(role)).toHaveTextContent(said);
    delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
  });

  it("a count of null shows how many are loaded", async () => {
    await i18n.changeLanguage("en");
    setUp();
    answer("research_search", { kind: "opinions", results: [opinion("1", "Alpha")], count: null, next: "c" });
    render(<ResearchSearch />);
    await submit();
    await waitFor(() => expect(countLine()).toHaveTextContent(/^1 result shown$/));
  });

  it("a local sort re-sorts the loaded results; a server order brings the server's order back", async () => {
    await i18n.changeLanguage("en");
    setUp();
    answer("research_search", {
      kind: "opinions",
      results: [opinion("1", "Zulu", "tex", "Texas Supreme Court"), opinion("2", "alpha", "scotus", "Supreme Court")],
      count: 2, next: null,
    });
    render(<ResearchSearch />);
    await submit();
    await waitFor(() => expect(hitNames()).toEqual(["Zulu", "alpha"]));
    const order = document.querySelector('[data-field="order"]')!;
    fireEvent.change(order, { target: { value: "name" } });
    expect(hitNames()).toEqual(["alpha", "Zulu"]);
    expect(document.querySelector("[data-count-line]")?.textContent).toBe("2 results · sorted among the loaded results");
    fireEvent.change(order, { target: { value: "court" } });
    expect(hitNames()).toEqual(["alpha", "Zulu"]);
    fireEvent.change(order, { target: { value: "newest" } });
    expect(hitNames()).toEqual(["Zulu", "alpha"]);
    expect(sent("research_search")).toHaveLength(1);
  });

  it("docket mode has no citation field nor cited orders, and sends citation null", async () => {
    await i18n.changeLanguage("en");
    setUp();
    answer("research_search", { kind: "recap", results: [], count: 0, next: null });
    render(<ResearchSearch />);
    fireEvent.change(document.querySelector('[data-field="citation"]')!, { target: { value: "2024 TSPR 12" } });
    fireEvent.click(document.querySelector('[data-mode="recap"]')!);
    expect(document.querySelector('[data-field="citation"]')).toBeNull();
    expect(document.querySelector('[data-filter="case-type"]')).toBeNull();
    const orders = [...document.querySelectorAll('[data-field="order"] option')].map((o) => (o as HTMLOptionElement).value);
    expect(orders).toEqual(["relevance", "newest", "oldest", "court", "name"]);
    await submit();
    await waitFor(() => expect(sent("research_search")).toHaveLength(1));
    expect(sent("research_search")[0].params).toMatchObject({ kind: "recap", citation: null });
  });

  it("the Puerto Rico panel sends no search and shows no token box", async () => {
    setUp({ hasToken: false });
    render(<ResearchSearch />);
    await waitFor(() => expect(document.querySelector("[data-token-box]")).toBeTruthy());
    fireEvent.click(document.querySelector('[data-mode="pr"]')!);
    expect(document.querySelector("[data-token-box]")).toBeNull();
    expect(document.querySelector("[data-search-form]")).toBeNull();
    expect(action("pr-import")).toBeNull();
    expect(sent("research_search")).toHaveLength(0);
  });
});

function docket(id: string, case_name: string): DocketHit {
  return {
    docket_id: id, case_name, court: "District of Puerto Rico", court_id: "prd", docket_number: null, date_filed: null,
    date_terminated: null, nature_of_suit: null, cause: null, assigned_to: null, url: null, documents: [], more_docs: false,
  };
}

describe("leaving a result's view", () => {
  it.each([
    { kind: "opinions", mode: "opinions", results: [opinion("1", "Alpha"), opinion("2", "Beta")], hit: "data-opinion-hit" },
    { kind: "recap", mode: "recap", results: [docket("1", "Alpha"), docket("2", "Beta")], hit: "data-docket-hit" },
  ])("gives focus back to the $kind result that opened it, not to the search field", async ({ kind, mode, results, hit }) => {
    await i18n.changeLanguage("en");
    setUp();
    answer("research_search", { kind, results, count: 2, next: null });
    answer("research_opinion", () => new Promise(() => {}));
    render(<ResearchSearch />);
    fireEvent.click(document.querySelector(`[data-mode="${mode}"]`)!);
    await submit("rent");
    await waitFor(() => expect(document.querySelector(`[${hit}="2"]`)).toBeTruthy());
    const second = document.querySelector<HTMLElement>(`[${hit}="2"]`)!;
    second.focus();
    fireEvent.click(second);
    await waitFor(() => expect(action("back-to-results")).toBeTruthy());
    fireEvent.click(action("back-to-results"));
    await waitFor(() => expect(document.querySelector(`[${hit}]`)).toBeTruthy());
    expect(document.activeElement).toHaveAttribute(hit, "2");
  });
});

describe("refusals of the service", () => {
  it("a refused token brings up the token box and keeps the earlier results", async () => {
    await i18n.changeLanguage("en");
    setUp();
    answer("research_search", { kind: "opinions", results: [opinion("1", "Alpha")], count: 1, next: null });
    render(<ResearchSearch />);
    await submit();
    await waitFor(() => expect(hitNames()).toEqual(["Alpha"]));
    answer("research_search", () => {
      throw commandError("source_auth", { detail: "Invalid token." });
    });
    await submit();
    await waitFor(() => expect(document.querySelector("[data-token-box]")).toBeTruthy());
    expect(screen.getByText("CourtListener needs a free account to continue")).toBeVisible();
    expect(document.querySelector("[data-search-error]")?.textContent).toContain("CourtListener: “Invalid token.”");
    expect(hitNames()).toEqual(["Alpha"]);
  });

  it.each([
    { name: "a refused search", refused: true },
    { name: "no token kept", refused: false },
  ])("the token box asked for by $name goes once the other computer's token is merged", async ({ refused }) => {
    await i18n.changeLanguage("en");
    setUp({ hasToken: refused });
    answer("research_search", () => {
      throw commandError("source_auth", { detail: "Invalid token." });
    });
    render(<ResearchSearch />);
    if (refused) await submit();
    await waitFor(() => expect(document.querySelector("[data-token-box]")).toBeTruthy());
    // The box's form has read the kept token (the screen's read, then the form's own) before
    // the other computer's comes.
    await waitFor(() => expect(calls.filter((c) => c.command === "research_settings").length).toBeGreaterThanOrEqual(2));
    answer("research_settings", { has_token: true, token_hint: "…3333" });
    await act(async () => announceMerged([{ device: "Laptop", changes: 1 }]));
    await waitFor(() => expect(document.querySelector("[data-token-box]")).toBeNull());
  });

  it.each([
    ["es", "CourtListener está limitando las consultas de su cuenta. Podrá consultar de nuevo en unos 2 min."],
    ["en", "CourtListener is limiting your account's requests. You can search again in about 2 min."],
  ])("a rate-limited search in %s shows the wait", async (language, text) => {
    await i18n.changeLanguage(language);
    setUp();
    answer("research_search", () => {
      throw commandError("rate_limited", { retry_after: 90 });
    });
    render(<ResearchSearch />);
    await submit();
    await waitFor(() => expect(document.querySelector("[data-search-error]")?.textContent).toBe(text));
  });
});

describe("the search kept in its scope", () => {
  function KeptSearch({ drafts, shown }: { drafts: KeptDrafts; shown: boolean }) {
    return <KeptDraftsScope drafts={drafts}>{shown ? <ResearchSearch /> : null}</KeptDraftsScope>;
  }
  const query = () => document.querySelector('[data-field="query"]') as HTMLInputElement;

  it("comes back with its query and results; only a query typed and not searched counts as unsaved", async () => {
    setUp();
    const drafts: KeptDrafts = new Map();
    const view = render(<KeptSearch drafts={drafts} shown />);
    answer("research_search", { kind: "opinions", results: [opinion("1", "Rent v. Roe")], count: 1, next: null });
    await submit("rent");
    await waitFor(() => expect(hitNames()).toEqual(["Rent v. Roe"]));
    expect(holdsUnsaved(drafts)).toBe(false);
    expect(typedIn(drafts)).toEqual([]);
    fireEvent.change(query(), { target: { value: "rent control" } });
    expect(holdsUnsaved(drafts)).toBe(true);
    // What a way out asks about is what a window that can save no more lists.
    expect(typedIn(drafts)).toEqual([{ place: { key: "takenFolder.researchSearch" }, text: `${i18n.t("research.search")}: rent control` }]);
    view.rerender(<KeptSearch drafts={drafts} shown={false} />);
    view.rerender(<KeptSearch drafts={drafts} shown />);
    expect(query()).toHaveValue("rent control");
    expect(hitNames()).toEqual(["Rent v. Roe"]);
    // Another scope starts empty.
    const other: KeptDrafts = new Map();
    view.rerender(<KeptSearch drafts={other} shown={false} />);
    view.rerender(<KeptSearch drafts={other} shown />);
    expect(query()).toHaveValue("");
  });
});
