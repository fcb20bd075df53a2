import { act, fireEvent, render, screen } from "@testing-library/react";
import { useEffect, useRef, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Checkbox } from "./Checkbox";
import { DropdownPicker } from "./DropdownPicker";
import { FilterGroup, FilterOption, ListToolbar, type ListToolbarProps } from "./ListToolbar";
import i18n from "../i18n";
import { useFocusKeeper } from "../kit";
import { placePopover, Popover } from "./Popover";
import { RowDelete } from "./RowDelete";

describe("placePopover", () => {
  const viewport = { width: 1200, height: 800 };
  // An anchor whose space below is `below` and space above is `above` (4 px gap, 8 px margin).
  const anchor = (below: number, above: number) => ({
    top: above + 12,
    bottom: viewport.height - below - 12,
    right: 600,
  });

  it("opens downwards when the space below holds 240 px even if the content is taller", () => {
    const rect = anchor(250, 500);
    expect(placePopover(rect, 300, 300, { ...viewport, height: rect.bottom + 262 })).toMatchObject({
      top: rect.bottom + 4,
      maxHeight: 250,
    });
  });

  it("opens upwards when below is short and above is larger", () => {
    const v = { width: 1200, height: 200 + 12 + 40 + 500 + 12 };
    const rect = { top: 512, bottom: 552, right: 600 };
    const place = placePopover(rect, 300, 300, v);
    expect(place).toEqual({ left: 300, bottom: v.height - 512 + 4, maxHeight: 500 });
  });

  it("opens downwards whatever is above when the content fits below", () => {
    const v = { width: 1200, height: 2000 };
    const rect = { top: 1812, bottom: 1828, right: 600 };
    expect(placePopover(rect, 300, 150, v).top).toBe(1832);
  });

  it("keeps 8 px from the window's edges", () => {
    expect(placePopover({ top: 0, bottom: 20, right: 40 }, 256, 100, viewport).left).toBe(8);
    expect(placePopover({ top: 0, bottom: 20, right: 1199 }, 256, 100, viewport).left).toBe(1200 - 256 - 8);
    expect(placePopover({ top: 0, bottom: 20, right: 300 }, 256, 100, { width: 200, height: 800 }).left).toBe(8);
  });
});

function PopoverHarness({ onClose, within = null }: { onClose: () => void; within?: "main" | "dialog" | null }) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [shown, setShown] = useState(false);
  // Opened once the anchor is on the page, as a press on it would.
  useEffect(() => setShown(true), []);
  const body = (
    <div data-testid="box" className="overflow-hidden">
      <button ref={anchor}>anchor</button>
      <div data-testid="outside" />
      <Popover anchor={anchor} open={shown} onClose={onClose}>
        <div data-testid="inside">content</div>
      </Popover>
    </div>
  );
  if (within === "main") return <main data-testid="host">{body}</main>;
  if (within === "dialog") return <div role="dialog" data-testid="host">{body}</div>;
  return body;
}

describe("Popover", () => {
  it.each([
    ["the page body, outside any landmark", null],
    ["the landmark of its anchor", "main"],
    ["the dialog of its anchor", "dialog"],
  ] as const)("renders its panel out of its anchor's box, in %s", async (_, within) => {
    render(<PopoverHarness onClose={() => {}} within={within} />);
    const panel = (await screen.findByTestId("inside")).parentElement!;
    expect(panel.parentElement).toBe(within === null ? document.body : screen.getByTestId("host"));
    expect(screen.getByTestId("box").contains(panel)).toBe(false);
    expect(panel).not.toHaveAttribute("role");
  });

  it("closes on a press outside, Escape, a scroll behind it and a resize; not on presses inside", () => {
    const onClose = vi.fn();
    render(<PopoverHarness onClose={onClose} />);
    fireEvent.mouseDown(screen.getByTestId("inside"));
    fireEvent.mouseDown(screen.getByText("anchor"));
    fireEvent.scroll(screen.getByTestId("inside").parentElement!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByTestId("outside"));
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.scroll(screen.getByTestId("outside"));
    fireEvent(window, new Event("resize"));
    expect(onClose).toHaveBeenCalledTimes(4);
  });
});

function PanelHarness() {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  useFocusKeeper();
  return (
    <main>
      <h1>Research</h1>
      <button ref={anchor} onClick={() => setOpen((was) => !was)}>
        Case type
      </button>
      <div data-testid="behind" />
      <Popover anchor={anchor} open={open} onClose={() => setOpen(false)}>
        <label>
          <input type="checkbox" /> Torts
        </label>
      </Popover>
    </main>
  );
}

describe("a plain panel", () => {
  it.each([
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["a scroll behind it", () => fireEvent.scroll(screen.getByTestId("behind"))],
    ["a resize", () => fireEvent(window, new Event("resize"))],
  ])("closed by %s with focus inside gives focus back to its button, not to the view's heading", async (_, close) => {
    render(<PanelHarness />);
    const button = screen.getByRole("button", { name: "Case type" });
    await act(async () => fireEvent.click(button));
    const box = screen.getByRole("checkbox", { name: "Torts" });
    box.focus();
    await act(async () => close());
    expect(screen.queryByRole("checkbox")).toBeNull();
    // The focus keeper's turn comes after the panel is gone.
    await act(async () => {});
    expect(button).toHaveFocus();
  });
});

function MenuHarness({ onPick }: { onPick: (item: string) => void }) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button ref={anchor} aria-haspopup="menu" onClick={() => setOpen(true)}>
        Guardar en…
      </button>
      <button>después</button>
      <Popover anchor={anchor} open={open} onClose={() => setOpen(false)} menu={{ id: "m", label: "Guardar en" }}>
        {["General", "Caso 1", "Caso 2"].map((item) => (
          <button
            key={item}
            role="menuitem"
            tabIndex={-1}
            onClick={() => {
              setOpen(false);
              onPick(item);
            }}
          >
            {item}
          </button>
        ))}
      </Popover>
    </div>
  );
}

describe("a menu of a menu button", () => {
  const item = (name: string) => screen.getByRole("menuitem", { name });
  const openMenu = async () => {
    const button = screen.getByRole("button", { name: "Guardar en…" });
    button.focus();
    await act(async () => fireEvent.click(button));
    return button;
  };

  it("is named, takes focus to its first item, and the arrows, Home and End move round its items", async () => {
    render(<MenuHarness onPick={vi.fn()} />);
    await openMenu();
    expect(screen.getByRole("menu", { name: "Guardar en" })).toHaveAttribute("id", "m");
    expect(item("General")).toHaveFocus();
    const menu = screen.getByRole("menu");
    for (const [key, focused] of [
      ["ArrowDown", "Caso 1"],
      ["ArrowDown", "Caso 2"],
      ["ArrowDown", "General"],
      ["ArrowUp", "Caso 2"],
      ["Home", "General"],
      ["End", "Caso 2"],
    ]) {
      fireEvent.keyDown(menu, { key });
      expect(item(focused)).toHaveFocus();
    }
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" }), null],
    ["Tab", () => fireEvent.keyDown(screen.getByRole("menu"), { key: "Tab" }), null],
    ["choosing an item", () => fireEvent.click(item("Caso 1")), "Caso 1"],
  ])("%s closes it with focus back on its button", async (_, leave, picked) => {
    const onPick = vi.fn();
    render(<MenuHarness onPick={onPick} />);
    const button = await openMenu();
    await act(async () => leave());
    expect(screen.queryByRole("menu")).toBeNull();
    expect(button).toHaveFocus();
    if (picked) expect(onPick).toHaveBeenCalledWith(picked);
  });
});

describe("DropdownPicker", () => {
  it("toggles its panel, shows a badge only when given, and closes on a press outside", () => {
    render(
      <div>
        <span>elsewhere</span>
        <DropdownPicker label="Tribunales" testId="courts" badge="">
          <p>panel</p>
        </DropdownPicker>
      </div>,
    );
    const button = screen.getByRole("button");
    expect(button).toHaveAttribute("data-picker", "courts");
    expect(button.textContent).toBe("Tribunales▾");
    fireEvent.click(button);
    expect(screen.getByText("panel")).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByText("panel"));
    expect(screen.getByText("panel")).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByText("elsewhere"));
    expect(screen.queryByText("panel")).not.toBeInTheDocument();
    fireEvent.click(button);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByText("panel")).not.toBeInTheDocument();
  });
});

describe("Checkbox", () => {
  it("shows mixed only while unticked, and a mixed box reports true when activated", () => {
    const onChange = vi.fn();
    const { rerender } = render(
      <Checkbox checked={false} indeterminate onChange={onChange} testId="g">
        Group
      </Checkbox>,
    );
    const box = screen.getByRole("checkbox") as HTMLInputElement;
    expect(box.indeterminate).toBe(true);
    fireEvent.click(box);
    expect(onChange).toHaveBeenCalledWith(true);
    rerender(
      <Checkbox checked indeterminate onChange={onChange} testId="g">
        Group
      </Checkbox>,
    );
    expect(box.indeterminate).toBe(false);
  });
});

function Toolbar(props: Partial<ListToolbarProps>) {
  const [query, setQuery] = useState(props.query ?? "");
  return (
    <ListToolbar
      id="docs"
      placeholder="Buscar documentos"
      active={0}
      onClear={() => {}}
      sort="recent"
      sorts={[
        { value: "recent", label: "Más recientes" },
        { value: "title", label: "Título (A–Z)" },
      ]}
      onSort={() => {}}
      shown={3}
      total={10}
      filters={
        <FilterGroup title="Periodo">
          <FilterOption type="radio" name="p" checked onChange={() => {}} label="Cualquier fecha" testId="period:any" />
        </FilterGroup>
      }
      {...props}
      query={query}
      onQuery={(q) => {
        setQuery(q);
        props.onQuery?.(q);
      }}
    />
  );
}

describe("ListToolbar", () => {
  it("reports typing, clears on Escape and on the clear button", () => {
    const onQuery = vi.fn();
    render(<Toolbar onQuery={onQuery} />);
    const field = screen.getByRole("textbox", { name: "Buscar documentos" });
    fireEvent.change(field, { target: { value: "peña" } });
    expect(onQuery).toHaveBeenLastCalledWith("peña");
    fireEvent.keyDown(field, { key: "Escape" });
    expect(onQuery).toHaveBeenLastCalledWith("");
    fireEvent.change(field, { target: { value: "x" } });
    fireEvent.click(screen.getByRole("button", { name: "Borrar búsqueda" }));
    expect(onQuery).toHaveBeenLastCalledWith("");
  });

  it("a blank query shows the clear button but no count line", () => {
    const { container } = render(<Toolbar query="   " />);
    expect(screen.getByRole("button", { name: "Borrar búsqueda" })).toBeInTheDocument();
    expect(container.querySelector("[data-list-count]")).toBeNull();
  });

  it("a narrowed list shows the count line whose show-all clears", () => {
    const onClear = vi.fn();
    const { container } = render(<Toolbar query="ana" onClear={onClear} />);
    const line = container.querySelector("[data-list-count]");
    expect(line).toHaveAttribute("data-list-count", "3");
    expect(line).toHaveTextContent("Se muestran 3 de 10. Mostrar todos");
    fireEvent.click(screen.getByRole("button", { name: "Mostrar todos" }));
    expect(onClear).toHaveBeenCalledTimes(1);
  });

  it("the filter button toggles the menu, which offers clearing while filters are active", () => {
    const onClear = vi.fn();
    const { container } = render(<Toolbar active={2} onClear={onClear} />);
    const button = container.querySelector("[data-filters=docs]") as HTMLElement;
    expect(button.querySelector("[data-filters-active]")).toHaveTextContent("2");
    fireEvent.click(button);
    expect(button).toHaveAttribute("aria-expanded", "true");
    expect(document.querySelector("[data-filter-menu=docs] [data-filter='period:any']")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Quitar filtros" }));
    expect(onClear).toHaveBeenCalledTimes(1);
    expect(document.querySelector("[data-filter-menu=docs]")).not.toBeNull();
    act(() => {
      fireEvent.mouseDown(button);
      fireEvent.click(button);
    });
    expect(document.querySelector("[data-filter-menu=docs]")).toBeNull();
  });

  it("choosing a sort reports its value", () => {
    const onSort = vi.fn();
    render(<Toolbar onSort={onSort} />);
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "title" } });
    expect(onSort).toHaveBeenCalledWith("title");
  });
});

describe("RowDelete", () => {
  function Row({ onYes }: { onYes: () => void }) {
    const [asking, setAsking] = useState(false);
    return (
      <div>
        <RowDelete
          asking={asking}
          question="Delete?"
          label="Delete"
          action="delete"
          confirmAction="confirm"
          onAsk={() => setAsking(true)}
          onYes={onYes}
          onNo={() => setAsking(false)}
        />
      </div>
    );
  }

  it.each(["es", "en"])("in %s asks with focus on no; Escape answers no, reaches no dialog around it, and focus goes back to the bin", async (lang) => {
    await i18n.changeLanguage(lang);
    const yes = i18n.t("notes.yes");
    const no = i18n.t("notes.no");
    const around = vi.fn();
    window.addEventListener("keydown", around);
    try {
      const onYes = vi.fn();
      render(<Row onYes={onYes} />);
      const bin = screen.getByRole("button", { name: "Delete" });
      bin.focus();
      fireEvent.click(bin);
      expect(screen.getByText("Delete?")).toBeInTheDocument();
      expect(screen.getByRole("button", { name: no })).toHaveFocus();
      for (const name of [yes, no]) {
        if (name === yes) screen.getByRole("button", { name }).focus();
        fireEvent.keyDown(document.activeElement!, { key: "Escape" });
        expect(screen.queryByText("Delete?")).toBeNull();
        expect(screen.getByRole("button", { name: "Delete" })).toHaveFocus();
        fireEvent.click(screen.getByRole("button", { name: "Delete" }));
      }
      expect(around).not.toHaveBeenCalled();
      expect(onYes).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener("keydown", around);
      await i18n.changeLanguage("es");
    }
  });
});
