import { Copy } from "lucide-react";
import { useEffect, useId, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import type { OpinionText as ServiceOpinionText } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { Modal } from "../frame/Modal";
import { Alert, Button, TextArea, failed, useSay, type Said } from "../kit";
import { opinionTabLabel } from "./hits";
import { stickyBelowTopBar } from "../frame/workArea";

/** One opinion text as a loader answers it (the members of the service's answer the panel reads). */
export type OpinionText = Pick<ServiceOpinionText, "id" | "kind" | "author" | "html">;

export interface OpinionRef {
  id: string;
  kind: string;
}

export interface OpinionTextPanelProps {
  refs: readonly OpinionRef[];
  load: (id: string) => Promise<OpinionText>;
  /** Saves a quote; a rejection is shown in the quote dialog, which stays open. */
  onQuote?: (quote: string, note: string, opinionId: string) => Promise<void>;
  /** A link to another decision ("#cl-<id>") was clicked. */
  onCitation?: (clusterId: string) => void;
  /**
   * The name of an opinion's tab, given its reference, its text once loaded and its position
   * from 0; by default the shared rule of every opinion tab (`opinionTabLabel`).
   */
  tabLabel?: (ref: OpinionRef, text: OpinionText | null, position: number) => string;
}

/** The longest quote kept, in UTF-16 code units. */
export const QUOTE_LIMIT = 20000;
const PREVIEW = 140;
// The blocks a keyboard chooses a quote by: the innermost ones that hold text.
const BLOCKS = "p, blockquote, li, pre, h1, h2, h3, h4, h5, h6";

/** The indexes of the blocks chosen by the keyboard: where the choice started and where it is. */
interface KeyChoice {
  anchor: number;
  focus: number;
}

type Loaded = { state: "loading" } | { state: "done"; text: OpinionText } | { state: "failed"; failure: unknown };

/**
 * Opinion texts, one tab per opinion, each loaded once. Links inside a text never navigate;
 * selected text of at least three characters can be copied or saved as a quote with a note.
 */
export function OpinionTextPanel({ refs, load, onQuote, onCitation, tabLabel }: OpinionTextPanelProps) {
  const { t } = useTranslation();
  const errorText = useErrorText();
  const say = useSay();
  const [chosen, setChosen] = useState(0);
  const [loaded, setLoaded] = useState<Record<string, Loaded>>({});
  const [pending, setPending] = useState<string | null>(null);
  const [dialog, setDialog] = useState(false);
  const [note, setNote] = useState("");
  const [saving, setSaving] = useState(false);
  const [dialogError, setDialogError] = useState<Said | null>(null);
  // Asking again for a text whose load failed (a rate limit, a lost connection).
  const [attempt, setAttempt] = useState(0);
  const textRef = useRef<HTMLDivElement>(null);
  const keyChoice = useRef<KeyChoice | null>(null);
  const hintId = useId();

  const current = refs[Math.min(chosen, refs.length - 1)] as OpinionRef | undefined;
  const currentId = current?.id;
  const started = useRef(new Set<string>());

  useEffect(() => {
    if (currentId === undefined || started.current.has(currentId)) return;
    const current = currentId;
    started.current.add(current);
    setLoaded((all) => ({ ...all, [current]: { state: "loading" } }));
    load(current).then(
      (text) => setLoaded((all) => ({ ...all, [current]: { state: "done", text } })),
      (error: unknown) => {
        // A failed text may be asked for again.
        started.current.delete(current);
        setLoaded((all) => ({
          ...all,
          // Described when shown, in the language of that moment.
          [current]: { state: "failed", failure: error },
        }));
      },
    );
  }, [currentId, load, attempt]);

  if (!current) return <Alert kind="info">{t("research.noText")}</Alert>;

  const entry = loaded[current.id];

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

  const onClick = (event: MouseEvent<HTMLDivElement>) => {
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
    if (pending === null || !onQuote) return;
    setSaving(true);
    setDialogError(null);
    try {
      await onQuote(pending, note, current.id);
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

  return (
    <div className="space-y-3" data-opinion-panel="">
      {refs.length > 1 ? (
        <div role="tablist" className={`${stickyBelowTopBar} flex flex-wrap gap-1 border-b border-slate-200 bg-slate-50`}>
          {refs.map((ref, position) => {
            const known = loaded[ref.id];
            const text = known?.state === "done" ? known.text : null;
            const author = text?.author ? ` · ${text.author}` : "";
            return (
              <button
                key={ref.id}
                type="button"
                role="tab"
                aria-selected={ref.id === current.id}
                data-opinion-tab={ref.id}
                onClick={() => {
                  setChosen(position);
                  setPending(null);
                }}
                className={`-mb-px cursor-pointer border-b-2 px-3 py-2 text-sm font-medium ${
                  ref.id === current.id ? "border-brand-700 text-brand-900" : "border-transparent text-slate-500"
                }`}
              >
                {tabLabel ? tabLabel(ref, text, position) : opinionTabLabel(t, text?.kind || ref.kind, position)}
                {author}
              </button>
            );
          })}
        </div>
      ) : null}
      {entry === undefined || entry.state === "loading" ? (
        <p className="text-slate-500">{t("research.loadingText")}</p>
      ) : entry.state === "failed" ? (
        <div data-opinion-failed="">
          <Alert kind="error">
            {typeof entry.failure === "string" ? entry.failure : errorText(entry.failure)}
            <div className="mt-2">
              <Button variant="secondary" data-action="retry-opinion" onClick={() => setAttempt((n) => n + 1)}>
                {t("common.retry")}
              </Button>
            </div>
          </Alert>
        </div>
      ) : (
        <>
          {refs.length === 1 && entry.text.author ? (
            <p className="text-sm text-slate-600" data-opinion-author="">
              {t("research.author")}: {entry.text.author}
            </p>
          ) : null}
          {onQuote ? (
            <p id={hintId} className="text-sm text-slate-600" data-quote-keys-hint="">
              {t("research.quoteKeys")}
            </p>
          ) : null}
          <div
            ref={textRef}
            role="region"
            tabIndex={0}
            aria-label={t("research.opinionText")}
            aria-describedby={onQuote ? hintId : undefined}
            className="opinion-text max-w-none font-serif leading-relaxed focus-visible:outline-2 focus-visible:outline-offset-4 focus-visible:outline-brand-500"
            data-opinion-text={current.id}
            onClick={onClick}
            onAuxClick={onClick}
            onMouseUp={() => {
              keyChoice.current = null;
              readSelection();
            }}
            onKeyDown={chooseByKey}
            onKeyUp={readSelection}
            // The text was cleaned by the backend when it was read: only formatting elements,
            // in-page anchors and no attribute that runs anything.
            dangerouslySetInnerHTML={{ __html: entry.text.html || `<p>${escapeText(t("research.noText"))}</p>` }}
          />
        </>
      )}
      {pending !== null ? (
        <div className="sticky bottom-2 flex flex-wrap items-center gap-2 rounded-lg border border-brand-200 bg-brand-50 p-2" data-quote-bar="">
          <span className="min-w-0 flex-1 truncate text-sm text-slate-700" data-quote-preview="">
            {pending.length > PREVIEW ? `${pending.slice(0, PREVIEW)}…` : pending}
          </span>
          {onQuote ? (
            <Button data-action="save-quote" onClick={() => setDialog(true)}>
              {t("research.saveQuote")}
            </Button>
          ) : null}
          <Button
            variant="secondary"
            data-action="copy-quote"
            onClick={() => void navigator.clipboard?.writeText(pending).catch(() => undefined)}
          >
            <Copy className="size-4" aria-hidden="true" />
            {t("research.copyText")}
          </Button>
        </div>
      ) : null}
      {dialog && pending !== null ? (
        <Modal onClose={saving ? undefined : () => setDialog(false)}>
          <div className="space-y-3" data-quote-dialog="">
            <h2 className="text-lg font-semibold text-brand-900">{t("research.saveQuote")}</h2>
            <blockquote className="max-h-48 overflow-auto border-l-4 border-slate-300 pl-3 font-serif text-slate-700">
              {pending}
            </blockquote>
            <TextArea
              label={t("research.quoteNote")}
              name="quote-note"
              rows={4}
              placeholder={t("research.quoteNotePlaceholder")}
              value={note}
              onChange={(event) => setNote(event.target.value)}
            />
            {dialogError !== null ? <Alert kind="error">{say(dialogError)}</Alert> : null}
            <div className="flex justify-end gap-2">
              <Button variant="secondary" disabled={saving} onClick={() => setDialog(false)}>
                {t("common.cancel")}
              </Button>
              <Button disabled={saving} data-action="confirm-quote" onClick={() => void save()}>
                {t("common.save")}
              </Button>
            </div>
          </div>
        </Modal>
      ) : null}
    </div>
  );
}

function escapeText(text: string): string {
  return text.replaceAll("&", "&amp;").replaceAll("<", "&lt;").replaceAll(">", "&gt;");
}
