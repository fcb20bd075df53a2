import { act, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { useLoad } from "./useLoad";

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
});
