// What the client picker holds: the text typed, whether its list is open, the clients that match
// (asked once typing pauses), the highlighted option and the keys that move and pick it.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { archivesApi } from "../api";
import { askAfter, useLoad } from "../kit";
import type { ArchiveSummary } from "./types";

/** How long typing must pause before the backend is asked. */
export const SEARCH_DELAY_MS = 150;
const MAX_OPTIONS = 50;

export function useClientSearch(
  onChange: (summary: ArchiveSummary | null) => void,
  allLabel: string | undefined,
) {
  const box = useRef<HTMLDivElement>(null);
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const [options, setOptions] = useState<ArchiveSummary[]>([]);
  // The text the options answer: until the answer for what is typed comes, the list shown is an
  // older one, and Enter must not pick from it.
  const [answered, setAnswered] = useState<string | null>(null);
  const [highlight, setHighlight] = useState(0);
  // A choice swaps the text field for the chosen client (or back): focus follows to what is shown.
  const refocus = useRef(false);
  useEffect(() => {
    if (!refocus.current) return;
    refocus.current = false;
    box.current?.querySelector<HTMLElement>("button, input")?.focus();
  });

  // While a press on the list is held, the list stays as it is: replaced under the pointer, the
  // press and its release would land on different options (or beside the list), and the click
  // would choose nothing, or another client. An answer that came meanwhile is shown once the
  // click of that release has been handled (it is handed out in the same turn as the release).
  const pressing = useRef(false);
  const held = useRef<(() => void) | null>(null);

  // Ask for the matching clients once typing pauses; a newer change drops the older answer. A
  // failed search changes nothing.
  const query = text.trim();
  useLoad(
    (signal) =>
      open ? askAfter(SEARCH_DELAY_MS, signal, () => archivesApi.listArchives(query === "" ? null : query, null)) : null,
    (answer) => {
      const show = () => {
        setOptions(answer.slice(0, MAX_OPTIONS));
        setAnswered(query);
        // With a name typed, Enter picks the first client that matches it, never "all clients".
        setHighlight(allLabel !== undefined && query !== "" ? 1 : 0);
      };
      if (pressing.current) {
        held.current = show;
      } else {
        held.current = null;
        show();
      }
    },
    null,
    [open, text, allLabel],
  );

  const onPress = () => {
    pressing.current = true;
  };
  useEffect(() => {
    if (!open) return;
    let showHeld: ReturnType<typeof setTimeout> | undefined;
    const onRelease = () => {
      if (!pressing.current) return;
      pressing.current = false;
      showHeld = setTimeout(() => {
        const show = held.current;
        held.current = null;
        show?.();
      });
    };
    window.addEventListener("mouseup", onRelease);
    return () => {
      window.removeEventListener("mouseup", onRelease);
      clearTimeout(showHeld);
      pressing.current = false;
      held.current = null;
    };
  }, [open]);

  // A press outside the box closes it.
  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (box.current && event.target instanceof Node && !box.current.contains(event.target)) setOpen(false);
    };
    window.addEventListener("mousedown", onDown);
    return () => window.removeEventListener("mousedown", onDown);
  }, [open]);

  const entries: (ArchiveSummary | null)[] = allLabel !== undefined ? [null, ...options] : options;
  const searching = answered !== query;

  const choose = (summary: ArchiveSummary | null) => {
    onChange(summary);
    setText("");
    setOpen(false);
    refocus.current = true;
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown") {
      event.preventDefault();
      setOpen(true);
      setHighlight((h) => Math.min(h + 1, Math.max(entries.length - 1, 0)));
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      setHighlight((h) => Math.max(h - 1, 0));
    } else if (event.key === "Enter") {
      if (open && searching) {
        event.preventDefault();
      } else if (open && highlight < entries.length) {
        event.preventDefault();
        choose(entries[highlight]);
      }
    } else if (event.key === "Escape" && open) {
      // Closes the list only: a dialog around the box stays open until the next Escape. With a
      // client chosen, the field gives way to it, and so does focus.
      event.stopPropagation();
      setOpen(false);
      refocus.current = true;
    }
  };

  return { box, text, setText, open, setOpen, entries, searching, highlight, setHighlight, choose, onKeyDown, onPress };
}
