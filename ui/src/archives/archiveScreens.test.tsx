import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../app/testing/fakeBridge")).bridgeModule);
vi.mock("./photoThumbnail", () => ({
  makePhotoThumbnail: vi.fn(async (file: File) => {
    if (file.name === "broken.png") throw new Error("image");
    return "/9j/THUMB==";
  }),
}));

import { closeWays, expectAskedBeforeDiscard, expectClosedAtOnce } from "../app/testing/discard";
import { answer, calls, commandError, commandNames, emit, resetFakeBridge } from "../app/testing/fakeBridge";
import i18n from "../i18n";
import { ArchivePhoto, ArchivePhotoEditor } from "./ArchivePhoto";
import { ArchiveView, type ArchiveViewSlots, type AttachmentImportFlow } from "./ArchiveView";
import { useWorkArea } from "../frame/workArea";
import { useAttachFiles } from "../attachments/useAttachFiles";
import { DetailsTab } from "./DetailsTab";
import { NewArchiveDialog } from "./NewArchiveDialog";
import type { Archive, Case } from "./types";

const sent = (command: string) => calls.filter((c) => c.command === command).map((c) => c.args);
const action = (name: string) => document.querySelector(`[data-action="${name}"]`) as HTMLElement;

function personArchive(extra: Partial<Archive["archive"]> = {}, person: Archive["person"] = null): Archive {
  return {
    archive: {
      id: "a1", kind: "person", display_name: "Ana García", reference: null, status: "active",
      created_at: "2026-01-05T10:00:00Z", updated_at: "2026-01-05T10:00:00Z", ...extra,
    },
    person,
    entity: null,
  };
}

const fullPerson = {
  first_name: "Ana", last_name: null, id_number: null, date_of_birth: "1980-02-03", phone: null,
  email: null, address: null, occupation: null, notes: null,
};

function aCase(id: string, number: number, title: string, extra: Partial<Case> = {}): Case {
  return {
    id, archive_id: "a1", number, title, reference: null, description: null, status: "open",
    opened_on: "2026-05-01", closed_on: null, created_at: "2026-05-01T12:00:00Z",
    updated_at: "2026-05-01T12:00:00Z", note_count: 0, document_count: 0, ...extra,
  };
}

beforeEach(() => resetFakeBridge());
afterEach(() => vi.restoreAllMocks());

describe("new archive dialog", () => {
  function openDialog() {
    const onCreated = vi.fn();
    const onCancel = vi.fn();
    render(<NewArchiveDialog onCreated={onCreated} onCancel={onCancel} />);
    return { onCreated, onCancel };
  }

  it("a blank name shows the required message and sends nothing", () => {
    openDialog();
    fireEvent.click(screen.getByText("Persona").closest("button")!);
    fireEvent.change(screen.getByLabelText("Nombre completo"), { target: { value: " \t " } });
    fireEvent.click(action("create-archive"));
    expect(screen.getByText("Este campo es obligatorio")).toBeInTheDocument();
    expect(commandNames()).toEqual([]);
    fireEvent.change(document.querySelector("input[name='display_name']")!, { target: { value: " x" } });
    expect(screen.queryByText("Este campo es obligatorio")).not.toBeInTheDocument();
  });

  it("sends the name untrimmed, the untouched reference as empty text and the other kind's details as null", async () => {
    answer("create_archive", personArchive());
    const { onCreated } = openDialog();
    fireEvent.click(screen.getByText("Persona").closest("button")!);
    fireEvent.change(screen.getByLabelText("Nombre completo"), { target: { value: "  Ana García " } });
    fireEvent.click(action("create-archive"));
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith(personArchive()));
    expect(sent("create_archive")).toEqual([
      { input: { kind: "person", display_name: "  Ana García ", reference: "", person: {}, entity: null } },
    ]);
    expect(action("create-archive")).toBeDisabled();
  });

  it("details typed and then hidden are still sent", async () => {
    answer("create_archive", personArchive());
    openDialog();
    fireEvent.click(screen.getByText("Persona").closest("button")!);
    fireEvent.change(screen.getByLabelText("Nombre completo"), { target: { value: "Ana" } });
    fireEvent.click(action("toggle-details"));
    fireEvent.change(screen.getByLabelText("Teléfono"), { target: { value: "787-555-0101" } });
    fireEvent.click(action("toggle-details"));
    expect(screen.queryByLabelText("Teléfono")).not.toBeInTheDocument();
    fireEvent.click(action("create-archive"));
    await waitFor(() => expect(sent("create_archive")).toHaveLength(1));
    expect(sent("create_archive")[0].input).toMatchObject({ person: { phone: "787-555-0101" }, entity: null });
  });

  it("going back keeps the name and reference but drops the details; the entity form sends person null", async () => {
    answer("create_archive", personArchive());
    openDialog();
    fireEvent.click(screen.getByText("Persona").closest("button")!);
    fireEvent.change(screen.getByLabelText("Nombre completo"), { target: { value: "Grupo Norte" } });
    fireEvent.change(screen.getByLabelText("Número de caso o referencia (opcional)"), { target: { value: "R-1" } });
    fireEvent.click(action("toggle-details"));
    fireEvent.change(screen.getByLabelText("Ocupación"), { target: { value: "Chef" } });
    fireEvent.click(action("kind-back"));
    fireEvent.click(screen.getByText("Entidad").closest("button")!);
    expect(screen.getByLabelText("Nombre de la entidad")).toHaveValue("Grupo Norte");
    fireEvent.click(action("create-archive"));
    await waitFor(() => expect(sent("create_archive")).toHaveLength(1));
    expect(sent("create_archive")[0].input).toEqual({
      kind: "entity", display_name: "Grupo Norte", reference: "R-1", person: null, entity: {},
    });
  });

  it("a refused creation shows the error and lets the user try again with everything typed", async () => {
    answer("create_archive", () => {
      throw commandError("validation");
    });
    openDialog();
    fireEvent.click(screen.getByText("Persona").closest("button")!);
    fireEvent.change(screen.getByLabelText("Nombre completo"), { target: { value: "Ana" } });
    fireEvent.click(action("create-archive"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Revise los datos introducidos.");
    expect(action("create-archive")).toBeEnabled();
    expect(screen.getByLabelText("Nombre completo")).toHaveValue("Ana");
  });
});

describe("details email", () => {
  const entity = (email: string | null): Archive => ({
    archive: { ...personArchive().archive, kind: "entity", display_name: "Grupo Norte" },
    person: null,
    entity: {
      legal_name: null, entity_type: null, registration_number: null, tax_id: null, representative_name: null,
      representative_title: null, phone: null, email, address: null, notes: null,
    },
  });

  it("the details tab refuses an email the profile form refuses, focuses it and sends nothing until mended", async () => {
    answer("update_archive", entity("info@norte.example"));
    render(<DetailsTab detail={entity(null)} onSaved={() => {}} hasPhoto={false} onPhoto={() => {}} />);
    const email = screen.getByLabelText("Correo electrónico");
    fireEvent.change(email, { target: { value: "not-an-email" } });
    fireEvent.click(action("save-details"));
    expect(screen.getByText("Correo electrónico no válido")).toBeInTheDocument();
    await waitFor(() => expect(email).toHaveFocus());
    expect(commandNames()).toEqual([]);
    fireEvent.change(email, { target: { value: " info@norte.example " } });
    expect(screen.queryByText("Correo electrónico no válido")).not.toBeInTheDocument();
    fireEvent.click(action("save-details"));
    await waitFor(() => expect(sent("update_archive")).toHaveLength(1));
  });

  it("the new archive dialog refuses it for an entity and a person, unfolding the details to show why", async () => {
    answer("create_archive", personArchive());
    render(<NewArchiveDialog onCreated={vi.fn()} onCancel={vi.fn()} />);
    fireEvent.click(screen.getByText("Entidad").closest("button")!);
    fireEvent.change(screen.getByLabelText("Nombre de la entidad"), { target: { value: "Grupo Norte" } });
    fireEvent.click(action("toggle-details"));
    fireEvent.change(screen.getByLabelText("Correo electrónico"), { target: { value: "not-an-email" } });
    fireEvent.click(action("toggle-details"));
    fireEvent.click(action("create-archive"));
    expect(screen.getByText("Correo electrónico no válido")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByLabelText("Correo electrónico")).toHaveFocus());
    expect(commandNames()).toEqual([]);

    fireEvent.click(action("kind-back"));
    fireEvent.click(screen.getByText("Persona").closest("button")!);
    expect(screen.queryByText("Correo electrónico no válido")).not.toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Correo electrónico"), { target: { value: "ana@" } });
    fireEvent.click(action("create-archive"));
    expect(screen.getByText("Correo electrónico no válido")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Correo electrónico"), { target: { value: "" } });
    fireEvent.click(action("create-archive"));
    await waitFor(() => expect(sent("create_archive")).toHaveLength(1));
  });
});

describe("new archive dialog with unsaved input", () => {
  const cancel = () => screen.getByRole("button", { name: i18n.t("common.cancel") });

  it.each(closeWays(cancel))("asks before %s drops a typed name, reference or detail", (_how, close) => {
    const onCancel = vi.fn();
    render(<NewArchiveDialog onCreated={vi.fn()} onCancel={onCancel} />);
    expectClosedAtOnce(close, onCancel);
    // A chosen kind alone is not worth a question.
    fireEvent.click(screen.getByText("Persona").closest("button")!);
    expectClosedAtOnce(close, onCancel);
    fireEvent.change(screen.getByLabelText("Nombre completo"), { target: { value: "Ana" } });
    expectAskedBeforeDiscard(close, onCancel);
    fireEvent.change(screen.getByLabelText("Nombre completo"), { target: { value: "" } });
    fireEvent.change(screen.getByLabelText("Número de caso o referencia (opcional)"), { target: { value: "R-1" } });
    expectAskedBeforeDiscard(close, onCancel);
    fireEvent.change(screen.getByLabelText("Número de caso o referencia (opcional)"), { target: { value: "" } });
    fireEvent.click(action("toggle-details"));
    fireEvent.change(screen.getByLabelText("Teléfono"), { target: { value: "787-555-0101" } });
    expectAskedBeforeDiscard(close, onCancel);
  });
});

describe("details tab", () => {
  it("sends untouched null details as null and a detail emptied by the user as empty text", async () => {
    answer("update_archive", personArchive({ display_name: "Ana G." }));
    const onSaved = vi.fn();
    render(
      <DetailsTab detail={personArchive({ reference: "R-7" }, fullPerson)} onSaved={onSaved} hasPhoto={false} onPhoto={() => {}} />,
    );
    fireEvent.change(screen.getByLabelText("Nombre(s)"), { target: { value: "" } });
    fireEvent.change(screen.getByLabelText("Fecha de nacimiento"), { target: { value: "" } });
    fireEvent.click(action("save-details"));
    expect(await screen.findByText("Guardado")).toBeInTheDocument();
    expect(sent("update_archive")).toEqual([
      {
        id: "a1",
        input: {
          kind: "person", display_name: "Ana García", reference: "R-7",
          person: { ...fullPerson, first_name: "", date_of_birth: "" },
          entity: null,
        },
      },
    ]);
    expect(onSaved).toHaveBeenCalledWith(personArchive({ display_name: "Ana G." }));
  });

  it("a blank name disables saving and shows the required message", () => {
    render(<DetailsTab detail={personArchive()} onSaved={() => {}} hasPhoto={false} onPhoto={() => {}} />);
    fireEvent.change(screen.getByLabelText("Nombre"), { target: { value: "   " } });
    expect(action("save-details")).toBeDisabled();
    expect(screen.getByText("Este campo es obligatorio")).toBeInTheDocument();
  });
});

describe("photo", () => {
  it("without a picture the avatar makes no call and the editor offers no removal", async () => {
    render(<ArchivePhotoEditor archiveId="a1" kind="entity" hasPhoto={false} onChanged={() => {}} />);
    await act(async () => {});
    expect(commandNames()).toEqual([]);
    expect(action("remove-photo")).toBeNull();
    expect(action("choose-photo")).toHaveTextContent("Añadir foto");
    expect(document.querySelector("[data-photo-placeholder='entity']")).toBeTruthy();
  });

  it("shows the stored picture from its data URL", async () => {
    answer("archive_photo", "data:image/jpeg;base64,AAAA");
    render(<ArchivePhoto archiveId="a1" kind="person" hasPhoto />);
    await waitFor(() => expect(document.querySelector("[data-client-photo]")).toHaveAttribute("src", "data:image/jpeg;base64,AAAA"));
  });

  it("choosing the same file twice sends the thumbnail twice and refetches the avatar", async () => {
    answer("set_archive_photo", null);
    answer("archive_photo", "data:image/jpeg;base64,AAAA");
    const onChanged = vi.fn();
    render(<ArchivePhotoEditor archiveId="a1" kind="person" hasPhoto onChanged={onChanged} />);
    const input = document.querySelector("[data-photo-input]") as HTMLInputElement;
    const file = new File(["x"], "me.png", { type: "image/png" });
    for (let i = 0; i < 2; i++) {
      fireEvent.change(input, { target: { files: [file] } });
      await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(i + 1));
    }
    expect(sent("set_archive_photo")).toEqual([
      { archiveId: "a1", photo: "/9j/THUMB==" },
      { archiveId: "a1", photo: "/9j/THUMB==" },
    ]);
    expect(onChanged).toHaveBeenLastCalledWith(true);
    await waitFor(() => expect(sent("archive_photo")).toHaveLength(3));
  });

  it("an unreadable image says so and sends nothing; a refused removal shows the error", async () => {
    answer("set_archive_photo", () => {
      throw commandError("no_open_session");
    });
    render(<ArchivePhotoEditor archiveId="a1" kind="person" hasPhoto={true} onChanged={() => {}} />);
    const input = document.querySelector("[data-photo-input]") as HTMLInputElement;
    fireEvent.change(input, { target: { files: [new File(["x"], "broken.png")] } });
    expect(await screen.findByRole("alert")).toHaveTextContent("No se pudo leer esa imagen.");
    expect(sent("set_archive_photo")).toEqual([]);
    fireEvent.click(action("remove-photo"));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Abra el archivo para hacer cambios."));
    expect(sent("set_archive_photo")).toEqual([{ archiveId: "a1", photo: null }]);
  });
});

describe("archive view", () => {
  const open = {
    session: { id: "s1", archive_id: "a1", opened_at: "2026-01-05T10:00:00Z" },
    archive_name: "Ana (de la sesión)",
  };

  function backend(cases: Case[] = []) {
    answer("get_archive", personArchive({ reference: "R-7" }));
    answer("archive_photo", null);
    answer("list_cases", cases);
    answer("list_notes", []);
  }

  function renderView(slots?: ArchiveViewSlots) {
    const onCaseChange = vi.fn();
    const onRequestClose = vi.fn();
    render(<ArchiveView open={open} profile={null} onCaseChange={onCaseChange} onRequestClose={onRequestClose} slots={slots} />);
    return { onCaseChange, onRequestClose };
  }

  it("shows the session's name until the archive arrives, then its kind, reference and name", async () => {
    let release: (value: Archive) => void = () => {};
    backend();
    answer("get_archive", () => new Promise((resolve) => (release = resolve)));
    renderView();
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Ana (de la sesión)");
    expect(action("header-photo")).toBeNull();
    await act(async () => release(personArchive({ reference: "R-7" })));
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Ana García");
    expect(screen.getByText("Persona · R-7")).toBeInTheDocument();
    expect(action("header-photo")).toBeTruthy();
  });

  it("a failed read shows the load error and keeps the session's name; the details tab stays empty", async () => {
    backend();
    answer("get_archive", () => {
      throw commandError("not_found");
    });
    renderView();
    expect(await screen.findByRole("alert")).toHaveTextContent("No se encontró el elemento.");
    fireEvent.click(screen.getByRole("tab", { name: "Datos" }));
    expect(document.querySelector("[data-details-tab]")).toBeNull();
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Ana (de la sesión)");
  });

  it("keeps one width whichever tab is shown", async () => {
    backend();
    renderView();
    await screen.findByText("Persona · R-7");
    const view = document.querySelector<HTMLElement>('[data-view="archive"]')!;
    const widths = new Set<string>();
    for (const tab of screen.getAllByRole("tab")) {
      fireEvent.click(tab);
      widths.add([...view.classList].filter((name) => name.startsWith("max-w-")).join(" "));
    }
    expect(screen.getAllByRole("tab").length).toBeGreaterThan(2);
    expect([...widths]).toEqual(["max-w-7xl"]);
  });

  it("a saved name and reference reach the header at once", async () => {
    backend();
    answer("update_archive", personArchive({ display_name: "Ana García Ruiz", reference: "R-8" }));
    renderView();
    await screen.findByText("Persona · R-7");
    fireEvent.click(screen.getByRole("tab", { name: "Datos" }));
    fireEvent.click(action("save-details"));
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Ana García Ruiz"));
    expect(screen.getByText("Persona · R-8")).toBeInTheDocument();
  });

  it("reports the chosen case to the shell: null for all and general, the id for a case", async () => {
    backend([aCase("c1", 1, "Custodia")]);
    const { onCaseChange } = renderView();
    const chip = await waitFor(() => {
      const found = document.querySelector("[data-case-chip='c1']") as HTMLElement;
      expect(found).toBeTruthy();
      return found;
    });
    expect(onCaseChange).toHaveBeenLastCalledWith(null);
    fireEvent.click(chip);
    expect(onCaseChange).toHaveBeenLastCalledWith("c1");
    fireEvent.click(document.querySelector("[data-case-chip='general']") as HTMLElement);
    expect(onCaseChange).toHaveBeenLastCalledWith(null);
  });

  it.each([
    ["a cancelled folder choice leaves no message", null, null],
    ["an export names the folder made", [{ folder: "/home/ana/Ana García" }], "Carpeta creada: /home/ana/Ana García"],
    [
      "an export names what its documents could not draw",
      [{ folder: "/home/ana/Ana García", undrawn: ["\u0378"], undrawn_count: 1 }],
      "Carpeta creada: /home/ana/Ana García Atención: 1 carácter no se pudo dibujar con ninguna fuente de esta " +
        "computadora y aparece como un recuadro: \u0378 (U+0378). Instale una fuente que lo tenga y vuelva a exportar, " +
        "o cambie el texto.",
    ],
  ])("export: %s", async (_name, exported, text) => {
    backend();
    answer("export_archives", exported);
    renderView();
    fireEvent.click(action("export-client"));
    await waitFor(() => expect(sent("export_archives")).toEqual([{ ids: ["a1"], lang: "es" }]));
    if (text === null) await waitFor(() => expect(document.querySelector("[data-export-msg]")).toBeNull());
    else expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it("while a work area is open the header takes one line and the cases bar steps aside", async () => {
    backend([aCase("c1", 3, "Custodia")]);
    function Documents() {
      const [open, setOpen] = useState(false);
      return open ? <OpenDocument onBack={() => setOpen(false)} /> : <button onClick={() => setOpen(true)}>open letter</button>;
    }
    function OpenDocument({ onBack }: { onBack: () => void }) {
      useWorkArea();
      return <button onClick={onBack}>back to list</button>;
    }
    const { onRequestClose } = renderView({ documents: Documents });
    await waitFor(() => expect(document.querySelector("[data-case-chip='c1']")).toBeTruthy());
    fireEvent.click(screen.getByRole("tab", { name: /Documentos/ }));
    expect(document.querySelector("[data-archive-header]")).toHaveAttribute("data-archive-header", "full");

    fireEvent.click(screen.getByRole("button", { name: "open letter" }));
    expect(document.querySelector("[data-archive-header]")).toHaveAttribute("data-archive-header", "compact");
    expect(document.querySelector("[data-case-chip='c1']")).toBeNull();
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Ana García");
    // the archive can still be exported and closed from the one line
    expect(screen.getByRole("button", { name: "Exportar carpeta" })).toBeInTheDocument();
    fireEvent.click(action("close-archive")!);
    expect(onRequestClose).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole("button", { name: "back to list" }));
    expect(document.querySelector("[data-archive-header]")).toHaveAttribute("data-archive-header", "full");
    expect(document.querySelector("[data-case-chip='c1']")).not.toBeNull();
  });

  it("a click on the Attachments tab while it is shown leaves an open file for the list; a drop banner stays off the viewer", async () => {
    backend();
    function Attachments() {
      const [open, setOpen] = useState(false);
      return open ? <FileViewer /> : <button onClick={() => setOpen(true)}>open file</button>;
    }
    function FileViewer() {
      useWorkArea();
      return <p>viewer</p>;
    }
    renderView({
      attachments: Attachments,
      useAttachmentImport: () => ({ attach: async () => [{ id: "f1" }], dialog: null }),
    });
    await act(async () => emit("files-dropped", { token: 1, names: ["a.pdf"] }));
    expect(document.querySelector("[data-drop-message]")).not.toBeNull();
    fireEvent.click(await screen.findByRole("button", { name: "open file" }));
    expect(screen.getByText("viewer")).toBeInTheDocument();
    expect(document.querySelector("[data-drop-message]")).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: /Adjuntos/ }));
    expect(screen.queryByText("viewer")).toBeNull();
    expect(screen.getByRole("button", { name: "open file" })).toBeInTheDocument();
    // the banner belonged to the earlier visit
    expect(document.querySelector("[data-drop-message]")).toBeNull();
  });

  it("dropped files switch to attachments and go to the chosen case, named by its label", async () => {
    backend([aCase("c1", 3, "Custodia")]);
    const attach = vi.fn<AttachmentImportFlow["attach"]>(async (_picked, _a, _c, _place, before) => {
      before();
      return [{ id: "f1" }, { id: "f2" }];
    });
    const refreshKeys: number[] = [];
    const slots: ArchiveViewSlots = {
      useAttachmentImport: () => ({ attach, dialog: null }),
      attachments: ({ refreshKey }) => {
        refreshKeys.push(refreshKey);
        return <p>attachments list</p>;
      },
    };
    renderView(slots);
    const chip = await waitFor(() => {
      const found = document.querySelector("[data-case-chip='c1']") as HTMLElement;
      expect(found).toBeTruthy();
      return found;
    });
    fireEvent.click(chip);
    expect(document.querySelector("[data-archive-tab]")).toHaveAttribute("data-archive-tab", "notes");
    await act(async () => emit("files-dropped", { token: 7, names: ["a.pdf", "b.pdf"] }));
    expect(document.querySelector("[data-archive-tab]")).toHaveAttribute("data-archive-tab", "attachments");
    expect(attach).toHaveBeenCalledWith({ token: 7, names: ["a.pdf", "b.pdf"] }, "a1", "c1", "#3 Custodia", expect.any(Function));
    expect(await screen.findByText("Se adjuntaron 2 archivos.")).toBeInTheDocument();
    expect(refreshKeys.at(-1)).toBe(1);
  });

  it("dropped files with every scope shown go to general; a cancelled import leaves no message", async () => {
    backend([aCase("c1", 3, "Custodia")]);
    const attach = vi.fn<AttachmentImportFlow["attach"]>(async () => null);
    renderView({ useAttachmentImport: () => ({ attach, dialog: null }) });
    await act(async () => emit("files-dropped", { token: 1, names: ["a.pdf"] }));
    expect(attach).toHaveBeenCalledWith({ token: 1, names: ["a.pdf"] }, "a1", null, "General", expect.any(Function));
    const tab = within(document.querySelector("[data-archive-tab]") as HTMLElement);
    expect(tab.queryByRole("status")).not.toBeInTheDocument();
  });

  // A drop opens the question by itself, pressed by no control: answered, it gives focus back to
  // where focus was, not to the control pressed last (here the tab, before focus moved on).
  it("the question about a dropped name already there gives focus back to where focus was", async () => {
    backend();
    answer("attachment_name_clashes", [
      { index: 0, name: "a.pdf", existing_id: "f0", existing_name: "a.pdf", existing_created_at: "2026-04-01T15:30:00Z" },
    ]);
    renderView({ useAttachmentImport: useAttachFiles, attachments: () => <input aria-label="buscar" /> });
    const tab = screen.getByRole("tab", { name: /Adjuntos/ });
    fireEvent.mouseDown(tab);
    tab.focus();
    fireEvent.click(tab);
    const search = await screen.findByRole("textbox", { name: "buscar" });
    search.focus();
    await act(async () => emit("files-dropped", { token: 1, names: ["a.pdf"] }));
    await waitFor(() => expect(document.querySelector("[data-duplicate-dialog]")).not.toBeNull());
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(document.querySelector("[data-duplicate-dialog]")).toBeNull());
    expect(search).toHaveFocus();
  });

  it("stops listening for dropped files when it goes", async () => {
    const { listenerCount } = await import("../app/testing/fakeBridge");
    backend();
    const { unmount } = render(
      <ArchiveView open={open} profile={null} onCaseChange={() => {}} onRequestClose={() => {}} />,
    );
    expect(listenerCount("files-dropped")).toBe(1);
    unmount();
    expect(listenerCount("files-dropped")).toBe(0);
  });
});
