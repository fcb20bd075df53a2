// Loading what a screen shows from the backend when its inputs change. The answer of a load is
// handed on only while the inputs it was asked for are still the ones shown: an answer (or a
// failure) that arrives after they changed, or after the screen left, is dropped, so a slow
// answer never overwrites a newer one.

import { useCallback, useEffect, useRef, type DependencyList } from "react";

/**
 * Runs `load` after the first render and again whenever `deps` change, and hands its answer to
 * `onAnswer` or its failure to `onFailure` (without one, a failure is left unshown: the screen
 * keeps what it had). `load` runs inside the effect, so it may reset what the screen shows
 * first (`again` is false then; true when `reload` asked, and what is shown stays); it answers
 * null to load nothing for these inputs. Its signal is aborted as soon as the inputs change or
 * the screen leaves, so that work not yet asked for (a wait, a download) stops.
 *
 * Answers `reload`, which loads again at once with the inputs of the latest render (after a
 * change the screen made itself) and resolves once that load has settled and its answer, if
 * still the latest, was handed on: a caller that awaits it sees the new answer before it goes
 * on. Only the latest load, by either way, hands anything on.
 */
export function useLoad<T>(
  load: (signal: AbortSignal, again: boolean) => Promise<T> | null,
  onAnswer: (answer: T) => void,
  onFailure: ((failure: unknown) => void) | null,
  deps: DependencyList,
): () => Promise<void> {
  const latest = useRef({ load, onAnswer, onFailure });
  latest.current = { load, onAnswer, onFailure };
  // Counts the loads started and the changes of inputs: an answer is handed on only while its
  // load is still the last thing counted.
  const counter = useRef(0);
  // Aborted when the inputs change or the screen leaves.
  const inputs = useRef<AbortController | null>(null);

  const start = useCallback((signal: AbortSignal, again: boolean): Promise<void> => {
    const number = ++counter.current;
    const { load, onAnswer, onFailure } = latest.current;
    const pending = load(signal, again);
    if (pending === null) return Promise.resolve();
    return pending.then(
      (answer) => {
        if (number === counter.current) onAnswer(answer);
      },
      (failure: unknown) => {
        if (number === counter.current) onFailure?.(failure);
      },
    );
  }, []);

  useEffect(() => {
    const stop = new AbortController();
    inputs.current = stop;
    void start(stop.signal, false);
    return () => {
      counter.current += 1;
      stop.abort();
    };
    // The inputs are the caller's `deps`: the functions are read afresh with each change of them.
  }, deps);

  return useCallback(() => {
    const stop = inputs.current;
    if (stop === null || stop.signal.aborted) return Promise.resolve();
    return start(stop.signal, true);
  }, [start]);
}

/**
 * Asks after `ms` of quiet: `ask` is called when the time is up, unless `signal` was aborted
 * first (the input changed again), in which case nothing is asked and the answer rejects.
 */
export function askAfter<T>(ms: number, signal: AbortSignal, ask: () => Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => ask().then(resolve, reject), ms);
    signal.addEventListener(
      "abort",
      () => {
        clearTimeout(timer);
        reject(signal.reason);
      },
      { once: true },
    );
  });
}
