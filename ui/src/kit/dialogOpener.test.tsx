import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useEffect, useState, type ReactNode } from "react";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { forgetPressForTests } from "./dialogOpener";
import { lazyPart } from "./lazyPart";
import { Modal } from "./Modal";

// The window's engine gives no focus to an inert element; the test page does the same.
const focusing = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "focus")!;
beforeAll(() => {
  const focus = HTMLElement.prototype.focus;
  Object.defineProperty(HTMLElement.prototype, "focus", {
    ...focusing,
    value(this: HTMLElement, options?: FocusOptions) {
      if (!this.closest("[inert]")) focus.call(this, options);
    },
  });
});
afterAll(() => {
  Object.defineProperty(HTMLElement.prototype, "focus", focusing);
});
beforeEach(forgetPressForTests);

/** A dialog with a field, closed by Escape, by its Cancel or by its Save. */
function Dialog({ onClose, children }: { onClose: () => void; children?: ReactNode }) {
  return (
    <Modal onClose={onClose}>
      <h2>Diálogo</h2>
      <input aria-label="campo" />
      <button onClick={onClose}>Cancelar</button>
      {children}
    </Modal>
  );
}

/** The opener is a button that keeps focus in the text it acts on (an editor's toolbar). */
function Toolbar() {
  const [open, setOpen] = useState(false);
  return (
    <main>
      <input aria-label="título" autoFocus />
      <button data-action="versions" onMouseDown={(event) => event.preventDefault()} onClick={() => setOpen(true)}>
        Versiones
      </button>
      {open ? <Dialog onClose={() => setOpen(false)} /> : null}
    </main>
  );
}

/** The dialog asks before it drops what was typed; the answer closes both dialogs at once. */
function AskingDialog() {
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  return (
    <main>
      <button data-chip="all">Todos</button>
      <button data-action="new-case" onClick={() => setOpen(true)}>
        Nuevo caso
      </button>
      {open ? (
        <Dialog onClose={() => setAsking(true)}>
          {asking ? (
            <Modal onClose={() => setAsking(false)}>
              <h2>¿Descartar?</h2>
              <button onClick={() => setAsking(false)}>Seguir editando</button>
              <button
                onClick={() => {
                  setAsking(false);
                  setOpen(false);
                }}
              >
                Descartar
              </button>
            </Modal>
          ) : null}
        </Dialog>
      ) : null}
    </main>
  );
}

/** The rows are read again after the dialog closes: the opener is drawn anew, a moment later. */
const readAtOnce = () => Promise.resolve();

function ReloadedRows({ reload = readAtOnce }: { reload?: () => Promise<void> }) {
  const [editing, setEditing] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const [rows, setRows] = useState<string[] | null>(["s1", "s2"]);
  useEffect(() => {
    if (round === 0) return;
    setRows(null);
    void reload().then(() => setRows(["s1", "s2"]));
  }, [round, reload]);
  return (
    <main>
      <h1 tabIndex={-1}>Informe</h1>
      {rows === null ? (
        <p>Cargando…</p>
      ) : (
        <table>
          <tbody>
            {rows.map((id) => (
              <tr key={`${id}-${round}`}>
                <td>
                  <button data-edit-amount={id} onClick={() => setEditing(id)}>
                    Editar {id}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {editing !== null ? (
        <Dialog
          onClose={() => {
            setEditing(null);
            setRound((n) => n + 1);
          }}
        />
      ) : null}
    </main>
  );
}

const LazyDialog = lazyPart(
  async () => {
    await Promise.resolve();
    return Dialog;
  },
  ({ onClose }) => (
    <Modal onClose={onClose}>
      <h2>Cargando</h2>
    </Modal>
  ),
);

/** The dialog's code loads first, with a dialog shown at once meanwhile. */
function LoadedFirst() {
  const [open, setOpen] = useState<string | null>(null);
  return (
    <ul>
      {["uno", "dos"].map((name) => (
        <li key={name} data-template={name}>
          <button data-action="customize" onClick={() => setOpen(name)}>
            Personalizar {name}
          </button>
        </li>
      ))}
      {open !== null ? <LazyDialog onClose={() => setOpen(null)} /> : null}
    </ul>
  );
}

type Close = (user: ReturnType<typeof userEvent.setup>) => Promise<void>;
const escape: Close = (user) => user.keyboard("{Escape}");
const cancel: Close = (user) => user.click(screen.getAllByRole("button", { name: "Cancelar" }).at(-1)!);
const discard: Close = async (user) => {
  await user.type(screen.getByRole("textbox", { name: "campo" }), "x");
  await user.keyboard("{Escape}");
  await user.click(screen.getByRole("button", { name: "Descartar" }));
};

describe("focus after a dialog closes", () => {
  // Each page, the control that opens the dialog, how it is closed, and where focus must go back.
  const table: [string, () => ReactNode, string, Close, string][] = [
    ["a toolbar button that leaves focus in the text, closed by Escape", () => <Toolbar />, "Versiones", escape, "Versiones"],
    ["a toolbar button that leaves focus in the text, closed by Cancel", () => <Toolbar />, "Versiones", cancel, "Versiones"],
    ["a dialog closed with the question over it", () => <AskingDialog />, "Nuevo caso", discard, "Nuevo caso"],
    ["an opener drawn anew once the rows are read again", () => <ReloadedRows />, "Editar s2", cancel, "Editar s2"],
    ["a dialog whose code loads first", () => <LoadedFirst />, "Personalizar dos", escape, "Personalizar dos"],
  ];

  it.each(table)("%s: focus goes back to the opener", async (_what, page, opener, close, back) => {
    const user = userEvent.setup();
    render(<>{page()}</>);
    await user.click(screen.getByRole("button", { name: opener }));
    await waitFor(() => expect(screen.getByRole("textbox", { name: "campo" })).toHaveFocus());
    await close(user);
    await act(async () => {});
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(screen.getByRole("button", { name: back })).toHaveFocus());
  });

  it("a dialog that opens by itself gives focus back to where it was", async () => {
    const user = userEvent.setup();
    function Page() {
      const [open, setOpen] = useState(false);
      return (
        <main>
          <button onClick={() => undefined}>Guardar</button>
          <input aria-label="nota" onChange={(event) => setOpen(event.target.value === "ab")} />
          {open ? <Dialog onClose={() => setOpen(false)} /> : null}
        </main>
      );
    }
    render(<Page />);
    await user.click(screen.getByRole("button", { name: "Guardar" }));
    await user.click(screen.getByRole("textbox", { name: "nota" }));
    await user.keyboard("ab");
    expect(screen.getByRole("textbox", { name: "campo" })).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.getByRole("textbox", { name: "nota" })).toHaveFocus();
  });

  it("the person acting first keeps focus where the person put it", async () => {
    const user = userEvent.setup();
    let read!: () => void;
    const reload = () => new Promise<void>((resolve) => (read = resolve));
    render(<ReloadedRows reload={reload} />);
    await user.click(screen.getByRole("button", { name: "Editar s1" }));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("button", { name: "Editar s1" })).toBeNull();
    // Before the rows come back, the person moves on.
    await user.click(screen.getByRole("heading", { name: "Informe" }));
    await act(async () => read());
    expect(screen.getByRole("button", { name: "Editar s1" })).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Informe" })).toHaveFocus();
  });
});
