import { act, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { askAfter, useLoad } from "./useLoad";

// One load per input, answered or failed by the test in any order.
function loads() {
  const pending = new Map<string, { resolve: (v: string) => void; reject: (e: unknown) => void }>();
  const load = vi.fn((input: string) => {
    if (input === "") return null;
    return new Promise<string>((resolve, reject) => pending.set(input, { resolve, reject }));
  });
  const settle = async (input: string, how: "answer" | "fail") => {
    await act(async () => {
      const p = pending.get(input)!;
      if (how === "answer") p.resolve(`answer of ${input}`);
      else p.reject(new Error(`failure of ${input}`));
    });
  };
  return { load, settle };
}

interface ShownProps {
  input: string;
  load: (input: string) => Promise<string> | null;
  failures?: boolean;
  handed?: string[];
}

function Shown({ input, load, failures = true, handed = [] }: ShownProps) {
  const [text, setText] = useState("nothing yet");
  useLoad(
    () => load(input),
    (answer) => {
      handed.push(answer);
      setText(answer);
    },
    failures ? (failure) => setText(`shown: ${(failure as Error).message}`) : null,
    [input],
  );
  return <p data-testid="shown">{text}</p>;
}

const shown = () => screen.getByTestId("shown").textContent;

describe("useLoad", () => {
  it.each([
    ["answer", "answer", "answer of b"],
    ["fail", "answer", "answer of b"],
    ["answer", "fail", "shown: failure of b"],
    ["fail", "fail", "shown: failure of b"],
  ] as const)("drops what the old input's load gives (%s) once the input changed; shows the new one's %s", async (old, latest, expected) => {
    const { load, settle } = loads();
    const { rerender } = render(<Shown input="a" load={load} />);
    rerender(<Shown input="b" load={load} />);
    expect(load.mock.calls.map(([input]) => input)).toEqual(["a", "b"]);
    await settle("b", latest);
    expect(shown()).toBe(expected);
    await settle("a", old);
    expect(shown()).toBe(expected);
  });

  it("shows a failure, loads again only when the input changes, and loads nothing for a null load", async () => {
    const { load, settle } = loads();
    const { rerender } = render(<Shown input="a" load={load} />);
    await settle("a", "fail");
    expect(shown()).toBe("shown: failure of a");
    rerender(<Shown input="a" load={load} />);
    expect(load).toHaveBeenCalledTimes(1);
    rerender(<Shown input="" load={load} />);
    expect(load).toHaveBeenCalledTimes(2);
    expect(shown()).toBe("shown: failure of a");
  });

  it("keeps what is shown when a failure has no handler, and hands nothing on after the screen left", async () => {
    const { load, settle } = loads();
    const handed: string[] = [];
    const { rerender, unmount } = render(<Shown input="a" load={load} failures={false} handed={handed} />);
    await settle("a", "answer");
    rerender(<Shown input="b" load={load} failures={false} handed={handed} />);
    await settle("b", "fail");
    expect(shown()).toBe("answer of a");
    rerender(<Shown input="c" load={load} failures={false} handed={handed} />);
    unmount();
    await settle("c", "answer");
    expect(handed).toEqual(["answer of a"]);
  });

  it("reload asks again at once with the latest inputs and goes on only after its answer was handed on", async () => {
    const { load, settle } = loads();
    const seen: string[] = [];
    const again: boolean[] = [];
    let reload!: () => Promise<void>;
    function Reloading({ input }: { input: string }) {
      reload = useLoad(
        (_, isReload) => {
          again.push(isReload);
          return load(input);
        },
        (answer) => seen.push(answer),
        null,
        [input],
      );
      return null;
    }
    const { rerender } = render(<Reloading input="a" />);
    await settle("a", "answer");
    const reloaded = reload().then(() => seen.push("went on"));
    expect(load.mock.calls.map(([input]) => input)).toEqual(["a", "a"]);
    await settle("a", "answer");
    await reloaded;
    expect(seen).toEqual(["answer of a", "answer of a", "went on"]);

    // A reload overtaken by a change of inputs hands nothing on, yet its caller goes on.
    const overtaken = reload().then(() => seen.push("went on again"));
    rerender(<Reloading input="b" />);
    await settle("a", "answer");
    await overtaken;
    await settle("b", "answer");
    expect(seen.slice(3)).toEqual(["went on again", "answer of b"]);
    // Only a load for new inputs is told to start from nothing.
    expect(again).toEqual([false, true, true, false]);
  });

  it("aborts the signal of a load whose inputs changed, and a pending ask then never goes out", async () => {
    vi.useFakeTimers();
    const ask = vi.fn((input: string) => Promise.resolve(`answer of ${input}`));
    const handed: string[] = [];
    function Searching({ input }: { input: string }) {
      useLoad((signal) => askAfter(100, signal, () => ask(input)), (answer) => handed.push(answer), null, [input]);
      return null;
    }
    const { rerender } = render(<Searching input="a" />);
    act(() => vi.advanceTimersByTime(99));
    rerender(<Searching input="b" />);
    act(() => vi.advanceTimersByTime(99));
    expect(ask).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(ask.mock.calls).toEqual([["b"]]);
    await act(async () => {});
    expect(handed).toEqual(["answer of b"]);
    vi.useRealTimers();
  });
});
