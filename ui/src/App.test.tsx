import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { App } from "./App";

describe("App", () => {
  it("is the interface's root: in a plain page it explains that the program must be opened", () => {
    render(<App />);
    expect(screen.getByText("Pendrel")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Abra Pendrel como aplicación de escritorio" })).toBeInTheDocument();
  });
});
