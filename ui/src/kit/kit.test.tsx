import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(), isInShell: vi.fn(() => false), listen: vi.fn() }));

import { invoke, isInShell } from "../bridge";
import i18n from "../i18n";
import {
  Alert,
  Button,
  LanguageSwitch,
  NewPasswordFields,
  TabPanel,
  Tabs,
  TextField,
  useFocusInvalid,
  type FieldErrors,
} from ".";
import { fieldErrors, passwordSchema } from "./schemas";

const invokeMock = vi.mocked(invoke);

beforeEach(() => {
  invokeMock.mockReset();
  invokeMock.mockResolvedValue(null);
  vi.mocked(isInShell).mockReturnValue(false);
});
afterEach(() => vi.restoreAllMocks());

describe("Button", () => {
  it("is a plain button unless the caller gives a type, and lets className override last", () => {
    render(
      <>
        <Button className="whitespace-nowrap">A</Button>
        <Button type="submit">B</Button>
      </>,
    );
    expect(screen.getByText("A")).toHaveAttribute("type", "button");
    expect(screen.getByText("A").className.endsWith("whitespace-nowrap")).toBe(true);
    expect(screen.getByText("B")).toHaveAttribute("type", "submit");
  });
});

describe("TextField", () => {
  it("labels its input by name when no id is given, and by id when both are", () => {
    render(
      <>
        <TextField label="Nombre" name="full_name" />
        <TextField label="Correo" name="email" id="profile-email" />
      </>,
    );
    expect(screen.getByLabelText("Nombre")).toHaveAttribute("id", "full_name");
    expect(screen.getByLabelText("Correo")).toHaveAttribute("id", "profile-email");
  });

  it("shows its error translated with the password minimum, marks the input invalid and is described by it", () => {
    render(<TextField label="Contraseña" name="password" error="validation.passwordMin" />);
    expect(screen.getByText("Mínimo 10 caracteres")).toBeInTheDocument();
    const input = screen.getByRole("textbox");
    expect(input).toHaveAttribute("aria-invalid", "true");
    // The message describes the input and is not part of its name.
    expect(input).toHaveAccessibleName("Contraseña");
    expect(input).toHaveAccessibleDescription("Mínimo 10 caracteres");
  });

  it.each([
    ["an empty date", "date", "", true],
    ["a filled date", "date", "1980-02-03", false],
    ["an empty text", "text", "", false],
  ])("hides the browser's grey placeholder of %s", (_, type, value, hidden) => {
    render(<TextField label="Fecha de nacimiento" name="dob" type={type} value={value} onChange={() => {}} />);
    const input = screen.getByLabelText("Fecha de nacimiento");
    expect(input.hasAttribute("data-empty")).toBe(hidden);
    expect(input.classList.contains("text-transparent")).toBe(hidden);
  });

  it("a refused submit focuses the first invalid field; a password mismatch is announced", () => {
    function Form() {
      const [password, setPassword] = useState("");
      const [confirm, setConfirm] = useState("");
      const [errors, setErrors] = useState<FieldErrors>({});
      const focusInvalid = useFocusInvalid();
      return (
        <form
          noValidate
          onSubmit={(event) => {
            event.preventDefault();
            const found = fieldErrors(passwordSchema, { password, confirm }) ?? {};
            setErrors(found);
            if (Object.keys(found).length > 0) focusInvalid(event.currentTarget);
          }}
        >
          <TextField label="Nombre" name="n" />
          <NewPasswordFields
            password={password}
            confirm={confirm}
            errors={errors}
            onPasswordChange={setPassword}
            onConfirmChange={setConfirm}
          />
          <button type="submit">enviar</button>
        </form>
      );
    }
    render(<Form />);
    const [first, second] = [i18n.t("fields.newPassword"), i18n.t("fields.confirmPassword")].map((l) => screen.getByLabelText(l));
    fireEvent.change(first, { target: { value: "caballo correcto 42" } });
    fireEvent.change(second, { target: { value: "caballo correcto 43" } });
    fireEvent.click(screen.getByRole("button", { name: "enviar" }));
    expect(document.activeElement).toBe(second);
    expect(screen.getByRole("alert")).toHaveTextContent(i18n.t("validation.passwordMismatch"));
    expect(second).toHaveAccessibleDescription(i18n.t("validation.passwordMismatch"));
  });

  it("is not invalid without an error", () => {
    render(<TextField label="Nombre" name="n" />);
    expect(screen.getByLabelText("Nombre")).toHaveAttribute("aria-invalid", "false");
  });
});

describe("Alert", () => {
  it("uses role alert for errors and status for the other kinds", () => {
    render(
      <>
        <Alert>bad</Alert>
        <Alert kind="success">good</Alert>
        <Alert kind="info">fyi</Alert>
      </>,
    );
    expect(screen.getByRole("alert")).toHaveTextContent("bad");
    expect(screen.getAllByRole("status").map((e) => e.textContent)).toEqual(["good", "fyi"]);
  });
});

describe("Tabs", () => {
  it("marks the selected tab, reports clicks and shows a pill only for non-zero counts", () => {
    const onChange = vi.fn();
    render(
      <Tabs
        value="notes"
        onChange={onChange}
        items={[
          { value: "notes", label: "Notas", count: 3 },
          { value: "docs", label: "Documentos", count: 0 },
          { value: "files", label: "Adjuntos" },
        ]}
        panelId="p"
      />,
    );
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => t.getAttribute("aria-selected"))).toEqual(["true", "false", "false"]);
    expect(tabs.map((t) => t.textContent)).toEqual(["Notas3", "Documentos", "Adjuntos"]);
    fireEvent.click(tabs[2]);
    expect(onChange).toHaveBeenCalledWith("files");
  });

  it("is one Tab stop whose arrows, Home and End choose and focus a tab; its panel is labelled by the chosen tab", () => {
    function Row() {
      const [value, setValue] = useState<"a" | "b" | "c">("b");
      return (
        <>
          <Tabs
            value={value}
            onChange={setValue}
            items={[
              { value: "a", label: "Uno" },
              { value: "b", label: "Dos" },
              { value: "c", label: "Tres" },
            ]}
            panelId="panel"
            label="Secciones"
          />
          <TabPanel panelId="panel" value={value}>
            contenido
          </TabPanel>
        </>
      );
    }
    render(<Row />);
    const tab = (name: string) => screen.getByRole("tab", { name });
    expect(screen.getAllByRole("tab").map((t) => t.tabIndex)).toEqual([-1, 0, -1]);
    expect(tab("Dos")).toHaveAttribute("aria-controls", "panel");
    expect(screen.getByRole("tabpanel", { name: "Dos" })).toHaveTextContent("contenido");
    tab("Dos").focus();
    for (const [key, name] of [
      ["ArrowRight", "Tres"],
      ["ArrowRight", "Uno"],
      ["ArrowLeft", "Tres"],
      ["Home", "Uno"],
      ["End", "Tres"],
    ]) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(document.activeElement).toBe(tab(name));
      expect(tab(name)).toHaveAttribute("aria-selected", "true");
      expect(tab(name).tabIndex).toBe(0);
      expect(screen.getByRole("tabpanel", { name })).toBeInTheDocument();
    }
  });
});

describe("LanguageSwitch", () => {
  it("shows es then en, the current one pressed", () => {
    render(<LanguageSwitch />);
    const group = screen.getByRole("group", { name: "Idioma" });
    const buttons = group.querySelectorAll("button");
    expect([...buttons].map((b) => b.textContent)).toEqual(["es", "en"]);
    expect(buttons[0]).toHaveAttribute("aria-pressed", "true");
  });

  it("in a plain browser changes the language and the page's lang and sends nothing", async () => {
    render(<LanguageSwitch />);
    await act(async () => fireEvent.click(screen.getByText("en")));
    expect(i18n.language).toBe("en");
    expect(document.documentElement.lang).toBe("en");
    expect(screen.getByRole("group", { name: "Language" })).toBeInTheDocument();
    expect(invokeMock).not.toHaveBeenCalled();
  });

  it("inside the shell stores the language, also when it is already current", async () => {
    vi.mocked(isInShell).mockReturnValue(true);
    render(<LanguageSwitch />);
    await act(async () => fireEvent.click(screen.getByText("es")));
    expect(invokeMock).toHaveBeenCalledWith("set_locale", { locale: "es" });
    expect(document.documentElement.lang).toBe("es");
  });

  it("a failed store is only logged; the new language stays", async () => {
    vi.mocked(isInShell).mockReturnValue(true);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    invokeMock.mockRejectedValueOnce({ code: "io", message: "", detail: null, retry_after: null, values: null });
    render(<LanguageSwitch />);
    await act(async () => fireEvent.click(screen.getByText("en")));
    expect(i18n.language).toBe("en");
    expect(log).toHaveBeenCalled();
  });
});
