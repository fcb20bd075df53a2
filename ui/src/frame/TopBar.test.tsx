import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(), isInShell: () => false, listen: vi.fn() }));

import type { Profile } from "../api";
import i18n from "../i18n";
import { TopBar, type TopBarProps } from "./TopBar";

const profile: Profile = {
  id: "p", full_name: "Ana Pérez", email: "a@b.co", firm_name: "Bufete Pérez", bar_number: "1",
  created_at: "", updated_at: "",
};

function setup(over: Partial<TopBarProps> = {}) {
  const props: TopBarProps = {
    profile,
    archiveOpen: false,
    view: "settings",
    onHome: vi.fn(),
    onResearch: vi.fn(),
    onReports: vi.fn(),
    onSettings: vi.fn(),
    onLock: vi.fn(),
    ...over,
  };
  render(<TopBar {...props} />);
  return props;
}

const byName = (name: string) => screen.getByRole("button", { name });

describe("TopBar", () => {
  it("each button calls its own callback once", () => {
    const props = setup();
    fireEvent.click(byName("Investigación"));
    fireEvent.click(byName("Informes"));
    fireEvent.click(byName("Configuración"));
    fireEvent.click(byName("Bloquear"));
    fireEvent.click(screen.getByText("Bufete Pérez"));
    for (const cb of [props.onResearch, props.onReports, props.onSettings, props.onLock, props.onHome]) {
      expect(cb).toHaveBeenCalledTimes(1);
    }
  });

  it("only the current view's button is active, and carries no tooltip", () => {
    setup({ view: "settings" });
    expect(byName("Configuración")).toHaveAttribute("aria-current", "page");
    expect(byName("Informes")).not.toHaveAttribute("aria-current");
    expect(byName("Configuración")).not.toHaveAttribute("title");
  });

  it("with an archive open disables everything but the language and explains why", () => {
    const props = setup({ archiveOpen: true });
    for (const name of ["Investigación", "Informes", "Configuración", "Bloquear"]) {
      // Still focusable, so that the reason is heard.
      expect(byName(name)).toBeEnabled();
      expect(byName(name)).toHaveAttribute("aria-disabled", "true");
      expect(byName(name)).not.toHaveAttribute("aria-current");
      fireEvent.click(byName(name));
    }
    expect(byName("Informes")).toHaveAttribute("title", "Cierre el archivo abierto primero");
    expect(byName("Bloquear")).toHaveAttribute("title", "Cierre el archivo abierto primero");
    expect(byName("Investigación")).toHaveAttribute("title", i18n.t("research.inArchiveHint"));
    expect(props.onReports).not.toHaveBeenCalled();
    expect(props.onLock).not.toHaveBeenCalled();
    expect(byName("en")).toBeEnabled();
  });

  it.each([
    ["es", "Configuración", "Cierre el archivo abierto primero"],
    ["es", "Investigación", "Con un archivo abierto, use la pestaña «Investigación» del archivo"],
    ["en", "Lock", "Close the open archive first"],
    ["en", "Reports", "Close the open archive first"],
  ])("with an archive open, a press on a bar button says why under the bar (%s, %s)", async (lang, name, why) => {
    await i18n.changeLanguage(lang);
    try {
      const props = setup({ archiveOpen: true });
      const note = screen.getByRole("status");
      expect(note).toBeEmptyDOMElement();
      // The look says so, not the busy cursor that means "wait".
      expect(byName(name).className).toContain("cursor-not-allowed");
      expect(byName(name).className).not.toContain("cursor-progress");
      fireEvent.click(byName(name));
      expect(note).toHaveTextContent(why);
      expect(props.onSettings).not.toHaveBeenCalled();
      expect(props.onLock).not.toHaveBeenCalled();
    } finally {
      await i18n.changeLanguage("es");
    }
  });

  it("the note goes once the archive is closed", () => {
    const props: TopBarProps = {
      profile, archiveOpen: true, view: "home", onHome: vi.fn(), onResearch: vi.fn(), onReports: vi.fn(),
      onSettings: vi.fn(), onLock: vi.fn(),
    };
    const { rerender } = render(<TopBar {...props} />);
    fireEvent.click(byName("Bloquear"));
    expect(screen.getByRole("status")).toHaveTextContent("Cierre el archivo abierto primero");
    rerender(<TopBar {...props} archiveOpen={false} />);
    expect(screen.getByRole("status")).toBeEmptyDOMElement();
    expect(byName("Bloquear").className).toContain("cursor-pointer");
  });

  it("hands the backup light the settings callback and the disabled flag", () => {
    const seen: { disabled: boolean; onOpen: () => void }[] = [];
    const Light = (p: { disabled: boolean; onOpen: () => void }) => {
      seen.push(p);
      return <span>light</span>;
    };
    const props = setup({ archiveOpen: true, BackupLight: Light });
    expect(screen.getByText("light")).toBeInTheDocument();
    expect(seen.at(-1)?.disabled).toBe(true);
    seen.at(-1)?.onOpen();
    expect(props.onSettings).toHaveBeenCalled();
  });

  it("hands the backup light the backup section of the settings when there is one", () => {
    let open: () => void = () => undefined;
    const Light = (p: { disabled: boolean; onOpen: () => void }) => {
      open = p.onOpen;
      return <span>light</span>;
    };
    const onBackupSettings = vi.fn();
    const props = setup({ BackupLight: Light, onBackupSettings });
    open();
    expect(onBackupSettings).toHaveBeenCalledOnce();
    expect(props.onSettings).not.toHaveBeenCalled();
  });

  it("without a profile shows only the logo", () => {
    setup({ profile: null });
    expect(screen.queryByText("Bufete Pérez")).not.toBeInTheDocument();
    expect(screen.getByText("Pendrel")).toBeInTheDocument();
  });
});
