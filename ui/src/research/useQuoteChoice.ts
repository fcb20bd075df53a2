// The quote chosen in an opinion text, by mouse or a paragraph at a time by keyboard, and the
// dialog that saves it with a note. Links inside the text never navigate: an in-page one
// scrolls, one to another decision is handed on.

import { useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { failed, type Said } from "../kit";

/** The longest quote kept, in UTF-16 code units. */
export const QUOTE_LIMIT = 20000;
// The blocks a keyboard chooses a quote by: the innermost ones that hold text.
const BLOCKS = "p, blockquote, li, pre, h1, h2, h3, h4, h5, h6";

/** The indexes of the blocks chosen by the keyboard: where the choice started and where it is. */
interface KeyChoice {
  anchor: number;
  focus: number;
}

export function useQuoteChoice(
  opinionId: string | undefined,
  onQuote: ((quote: string, note: string, opinionId: string) => Promise<void>) | undefined,
  onCitation: ((clusterId: string) => void) | undefined,
) {
  const [pending, setPending] = useState<string | null>(null);
  const [dialog, setDialog] = useState(false);
  const [note, setNote] = useState("");
  const [saving, setSaving] = useState(false);
  const [dialogError, setDialogError] = useState<Said | null>(null);
  const textRef = useRef<HTMLDivElement>(null);
  const keyChoice = useRef<KeyChoice | null>(null);

  const readSelection = () => {
    const selection = window.getSelection();
    const box = textRef.current;
    if (!selection || !box || selection.rangeCount === 0) return;
    const range = selection.getRangeAt(0);
    if (!box.contains(range.commonAncestorContainer)) return;
    const text = selection.toString().trim();
    if (text.length < 3) {
      setPending(null);
      return;
    }
    setPending(text.slice(0, QUOTE_LIMIT));
  };

  const chooseByMouse = () => {
    keyChoice.current = null;
    readSelection();
  };

  // Without a mouse, the text is chosen a paragraph at a time: the arrows move the choice, Shift
  // extends it; the choice is a real selection, so the quote bar reads it as it reads the mouse's.
  const chooseByKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const box = textRef.current;
    if (!box || event.target !== box || (event.key !== "ArrowDown" && event.key !== "ArrowUp")) return;
    const blocks = Array.from(box.querySelectorAll(BLOCKS)).filter(
      (block) => (block.textContent ?? "").trim() !== "" && block.querySelector(BLOCKS) === null,
    );
    const selection = window.getSelection();
    if (blocks.length === 0 || !selection) return;
    event.preventDefault();
    const step = event.key === "ArrowDown" ? 1 : -1;
    const was = keyChoice.current;
    const focus = was === null ? (step > 0 ? 0 : blocks.length - 1) : Math.max(0, Math.min(blocks.length - 1, was.focus + step));
    const anchor = event.shiftKey && was !== null ? was.anchor : focus;
    keyChoice.current = { anchor, focus };
    const range = document.createRange();
    range.setStart(blocks[Math.min(anchor, focus)], 0);
    const last = blocks[Math.max(anchor, focus)];
    range.setEnd(last, last.childNodes.length);
    selection.removeAllRanges();
    selection.addRange(range);
    blocks[focus].scrollIntoView?.({ block: "nearest" });
  };

  const followLink = (event: MouseEvent<HTMLDivElement>) => {
    const link = (event.target as HTMLElement).closest("a");
    if (!link) return;
    event.preventDefault();
    const href = link.getAttribute("href") ?? "";
    if (href.startsWith("#op-")) {
      const target = textRef.current?.querySelector(`[id="${CSS.escape(href.slice(1))}"]`);
      target?.scrollIntoView({ block: "center" });
    } else if (href.startsWith("#cl-") && /^\d{1,12}$/.test(href.slice(4))) {
      onCitation?.(href.slice(4));
    }
  };

  const save = async () => {
    if (pending === null || !onQuote || opinionId === undefined) return;
    setSaving(true);
    setDialogError(null);
    try {
      await onQuote(pending, note, opinionId);
      setDialog(false);
      setNote("");
      setPending(null);
      window.getSelection()?.removeAllRanges();
    } catch (error) {
      // A caller may refuse with a kept message of its own (no place to save the quote).
      setDialogError(typeof error === "object" && error !== null && "key" in error ? (error as Said) : failed(error));
    } finally {
      setSaving(false);
    }
  };

  return {
    textRef,
    pending,
    clearPending: () => setPending(null),
    readSelection,
    chooseByMouse,
    chooseByKey,
    followLink,
    dialog,
    openDialog: () => setDialog(true),
    closeDialog: () => setDialog(false),
    /** Closes the dialog and lets the note typed in it go. */
    discardDialog: () => {
      setDialog(false);
      setNote("");
      setDialogError(null);
    },
    note,
    setNote,
    saving,
    dialogError,
    save,
  };
}

export type QuoteChoice = ReturnType<typeof useQuoteChoice>;
