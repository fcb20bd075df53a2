import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../bridge", async () => (await import("../testing/fakeBridge")).bridgeModule);

import { answer, resetFakeBridge } from "../testing/fakeBridge";
import i18n from "../../i18n";
import { ReportsScreen, ResearchScreen } from "./views";

const t = (key: string) => i18n.t(key);

beforeEach(() => {
  resetFakeBridge();
  answer("list_revision_types", []);
  answer("list_archives", []);
  answer("report", { rows: [], by_archive: [], by_type: [], total: null, changes: [] });
});

// The research and reports views load their code when first shown: first the loading line,
// then the screen itself. The frame's focus moves to the heading once it is there.
describe("views that load when first shown", () => {
  it.each([
    ["reports", () => <ReportsScreen />, () => screen.findByRole("heading", { level: 1, name: t("reports.title") })],
    ["research", () => <ResearchScreen />, async () => (await screen.findAllByText(t("research.intro")))[0]],
  ])("the %s view shows its loading line, then its screen", async (_name, view, shown) => {
    render(view());
    const loading = document.querySelector("[data-part-loading]");
    // The research view's heading belongs to the frame; its search is the part that loads.
    expect(loading).not.toBeNull();
    expect(loading).toHaveAttribute("role", "status");
    expect(await shown()).toBeInTheDocument();
  });

  it("the research view's search appears once its code is loaded", async () => {
    render(<ResearchScreen />);
    expect(screen.getByRole("heading", { level: 1, name: t("research.title") })).toBeInTheDocument();
    expect(await screen.findByText((_, element) => element?.hasAttribute("data-research-search") ?? false)).toBeInTheDocument();
    expect(document.querySelector("[data-part-loading]")).toBeNull();
  });
});
