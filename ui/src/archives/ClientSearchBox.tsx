import { BuildingComplex, User, X } from "lucide-react";
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi } from "../api";
import type { ArchiveKind, ArchiveSummary } from "./types";

/** How long typing must pause before the backend is asked. */
export const SEARCH_DELAY_MS = 150;
const MAX_OPTIONS = 50;

export interface ClientSearchBoxProps {
  value: ArchiveSummary | null;
  onChange: (summary: ArchiveSummary | null) => void;
  /** When given, the first option (and the clear control) chooses no client. */
  allLabel?: string;
  placeholder?: string;
  autoFocus?: boolean;
}

function KindIcon({ kind }: { kind: ArchiveKind }) {
  const Icon = kind === "entity" ? BuildingComplex : User;
  return <Icon className="size-4 shrink-0 text-slate-500" aria-hidden="true" />;
}

/** A client picker over the archive list. */
export function ClientSearchBox({ value, onChange, allLabel, placeholder, autoFocus = false }: ClientSearchBoxProps) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  const listId = useId();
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

  // Ask for the matching clients once typing pauses; a newer change drops the older answer.
  useEffect(() => {
    if (!open) return;
    let current = true;
    const timer = setTimeout(() => {
      const query = text.trim();
      archivesApi.listArchives(query === "" ? null : query, null).then(
        (answer) => {
          if (!current) return;
          setOptions(answer.slice(0, MAX_OPTIONS));
          setAnswered(query);
          // With a name typed, Enter picks the first client that matches it, never "all clients".
          setHighlight(allLabel !== undefined && query !== "" ? 1 : 0);
        },
        () => {
          // a failed search changes nothing
        },
      );
    }, SEARCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [open, text, allLabel]);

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
  const searching = answered !== text.trim();
  const optionId = (index: number) => `${listId}-option-${index}`;
  const active = open && !searching && highlight < entries.length ? optionId(highlight) : undefined;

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
    } else if (event.key === "Escape") {
      setOpen(false);
    }
  };

  if (value && !open) {
    return (
      <div ref={box} className="relative" data-client-search="">
        <button
          type="button"
          className="flex w-full cursor-pointer items-center gap-2 rounded-lg border border-slate-300 bg-white px-3 py-2.5 text-left"
          onClick={() => setOpen(true)}
          data-client-chosen={value.id}
        >
          <KindIcon kind={value.kind} />
          <span className="min-w-0 flex-1 truncate">{value.display_name}</span>
          {allLabel !== undefined ? (
            <span
              role="button"
              tabIndex={0}
              aria-label={t("clientSearch.clear")}
              title={t("clientSearch.clear")}
              data-action="clear-client"
              className="rounded p-0.5 text-slate-500 hover:bg-slate-100"
              onClick={(event) => {
                event.stopPropagation();
                choose(null);
              }}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  event.stopPropagation();
                  choose(null);
                }
              }}
            >
              <X className="size-4" aria-hidden="true" />
            </span>
          ) : null}
        </button>
      </div>
    );
  }

  return (
    <div ref={box} className="relative" data-client-search="">
      <input
        type="text"
        role="combobox"
        aria-expanded={open}
        aria-controls={listId}
        aria-activedescendant={active}
        aria-autocomplete="list"
        autoFocus={autoFocus || open}
        className="w-full rounded-lg border border-slate-300 bg-white px-3 py-2.5 outline-none focus:border-brand-500 focus:ring-2 focus:ring-brand-500"
        placeholder={placeholder ?? value?.display_name ?? allLabel ?? t("clientSearch.placeholder")}
        value={text}
        onFocus={() => setOpen(true)}
        onChange={(event) => {
          setText(event.target.value);
          setOpen(true);
        }}
        onKeyDown={onKeyDown}
      />
      <ul
        id={listId}
        role="listbox"
        aria-label={t("clientSearch.options")}
        aria-busy={searching}
        hidden={!open}
        className="absolute z-40 mt-1 max-h-80 w-full overflow-y-auto rounded-xl border border-slate-200 bg-white p-1 shadow-lg"
      >
        {!open ? null : entries.length === 0 ? (
            <li role="option" aria-selected={false} aria-disabled="true" className="px-3 py-2 text-sm text-slate-600">
              {t("clientSearch.none")}
            </li>
          ) : (
            entries.map((entry, index) => (
              <li
                key={entry?.id ?? "all"}
                id={optionId(index)}
                role="option"
                aria-selected={index === highlight}
                data-client-option={entry?.id ?? "all"}
                className={`flex cursor-pointer items-center gap-2 rounded-lg px-3 py-2 text-sm ${
                  index === highlight ? "bg-brand-50" : ""
                }`}
                onMouseEnter={() => setHighlight(index)}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => choose(entry)}
              >
                {entry === null ? (
                  <span>{allLabel}</span>
                ) : (
                  <>
                    <KindIcon kind={entry.kind} />
                    <span className="min-w-0 truncate">
                      <strong className="font-semibold">{entry.display_name}</strong>
                      {entry.reference ? ` · ${entry.reference}` : ""}
                    </span>
                    {entry.active_cases > 0 ? (
                      <span className="ml-auto shrink-0 text-xs text-slate-600">
                        {t("clientSearch.cases", { count: entry.active_cases })}
                      </span>
                    ) : null}
                  </>
                )}
              </li>
            ))
          )}
      </ul>
    </div>
  );
}
