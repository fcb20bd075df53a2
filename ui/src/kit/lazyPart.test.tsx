import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { lazyPart } from "./lazyPart";

/** A load the test finishes by hand. */
function pendingLoad<T>() {
  let finish!: (value: T) => void;
  let fail!: (error: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => {
    finish = resolve;
    fail = reject;
  });
  return { promise, finish, fail };
}

function Greeting({ name }: { name: string }) {
  return <h1>Hola {name}</h1>;
}

describe("lazyPart", () => {
  it("shows the loading line until the part's code is there, then the part with its props", async () => {
    const load = pendingLoad<typeof Greeting>();
    let loads = 0;
    const Part = lazyPart(() => {
      loads++;
      return load.promise;
    });
    const { rerender } = render(<Part name="Ana" />);
    expect(screen.getByRole("status")).toHaveTextContent("Cargando…");
    load.finish(Greeting);
    expect(await screen.findByRole("heading", { name: "Hola Ana" })).toBeInTheDocument();
    expect(screen.queryByRole("status")).toBeNull();
    // Loaded once for every later use.
    rerender(<Part name="Luis" />);
    expect(screen.getByRole("heading", { name: "Hola Luis" })).toBeInTheDocument();
    expect(loads).toBe(1);
  });

  it("says a failed load in place and loads afresh when asked to try again", async () => {
    const first = pendingLoad<typeof Greeting>();
    const second = pendingLoad<typeof Greeting>();
    const attempts = [first, second];
    const Part = lazyPart(() => attempts.shift()!.promise);
    // React reports the error its boundary caught.
    const reported = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<Part name="Ana" />);
    first.fail(new Error("chunk missing"));
    const retry = await screen.findByRole("button", { name: "Reintentar" });
    expect(document.querySelector("[data-part-failed]")).not.toBeNull();
    fireEvent.click(retry);
    expect(await screen.findByRole("status")).toBeInTheDocument();
    second.finish(Greeting);
    expect(await screen.findByRole("heading", { name: "Hola Ana" })).toBeInTheDocument();
    expect(document.querySelector("[data-part-failed]")).toBeNull();
    reported.mockRestore();
  });
});
