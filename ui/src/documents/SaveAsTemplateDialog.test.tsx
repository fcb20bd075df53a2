import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);

import { closeWays, discardPrompt, expectAskedBeforeDiscard, expectClosedAtOnce } from "../app/testing/discard";
import { answer, resetFakeBridge } from "../app/testing/fakeBridge";
import { lostBy, typedWork } from "../frame/closeRegistry";
import { ofClient } from "../frame/heldWork";
import { KeptDraftsScope } from "../frame/keptDrafts";
import i18n from "../i18n";
import { SaveAsTemplateDialog } from "./SaveAsTemplateDialog";

const t = (key: string) => i18n.t(key);
const body = { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Contrato" }] }] };

function show() {
  const onClose = vi.fn();
  render(<SaveAsTemplateDialog title="Contrato de arras" body={body} lang="es" onClose={onClose} />);
  return onClose;
}

const nameBox = () => screen.getByRole("textbox", { name: t("templates.name") });
const categoryBox = () => screen.getByRole("combobox", { name: t("templates.category") });

beforeEach(() => resetFakeBridge());

describe("save as template with unsaved input", () => {
  it("lists the name typed as the client's, whenever a way out asks", () => {
    render(
      <KeptDraftsScope drafts={new Map()} place={ofClient("Ana Pérez")}>
        <SaveAsTemplateDialog title="Contrato de arras" body={body} lang="es" onClose={vi.fn()} />
      </KeptDraftsScope>,
    );
    expect([lostBy("view"), typedWork()]).toEqual([null, []]);
    fireEvent.change(nameBox(), { target: { value: "Arras" } });
    expect(lostBy("view")).not.toBeNull();
    const what = { key: "takenFolder.templateFromDocument", values: { title: "Contrato de arras" } };
    expect(typedWork()).toEqual([{ place: { key: "takenFolder.inClient", values: { what, client: "Ana Pérez" } }, text: "Arras" }]);
  });

  it.each(closeWays(() => screen.getByRole("button", { name: t("common.cancel") })))(
    "asks before %s drops a changed name or category",
    (_how, close) => {
      const onClose = show();
      expectClosedAtOnce(close, onClose);
      fireEvent.change(nameBox(), { target: { value: "Arras" } });
      expectAskedBeforeDiscard(close, onClose);
      fireEvent.change(nameBox(), { target: { value: "Contrato de arras" } });
      expectClosedAtOnce(close, onClose);
      fireEvent.change(categoryBox(), { target: { value: (categoryBox() as HTMLSelectElement).options[0].value } });
      expectAskedBeforeDiscard(close, onClose);
    },
  );

  it("once saved closes without asking", async () => {
    // The dialog also closes by itself a moment after saving: held still here, so that only
    // the Escape below can close it, however slow the machine.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      answer("save_template", { id: "t1" });
      const onClose = show();
      fireEvent.change(nameBox(), { target: { value: "Arras" } });
      await act(async () => fireEvent.click(screen.getByRole("button", { name: t("common.save") })));
      expect(screen.getByText(t("templates.saved"))).toBeInTheDocument();
      expect(onClose).not.toHaveBeenCalled();
      fireEvent.keyDown(window, { key: "Escape" });
      expect(discardPrompt()).toBeNull();
      expect(onClose).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
