// A client picker over the archive list: the chosen client shown as a button, or a text field
// with the matching clients under it.

import { X } from "lucide-react";
import { useId } from "react";
import { useTranslation } from "react-i18next";
import { ClientOptionList, KindIcon } from "./ClientOptionList";
import type { ArchiveSummary } from "./types";
import { useClientSearch } from "./useClientSearch";

export interface ClientSearchBoxProps {
  value: ArchiveSummary | null;
  onChange: (summary: ArchiveSummary | null) => void;
  /** When given, the first option (and the clear control) chooses no client. */
  allLabel?: string;
  placeholder?: string;
  autoFocus?: boolean;
}

/** A client picker over the archive list. */
export function ClientSearchBox({ value, onChange, allLabel, placeholder, autoFocus = false }: ClientSearchBoxProps) {
  const { t } = useTranslation();
  const listId = useId();
  const { box, text, setText, open, setOpen, entries, searching, highlight, setHighlight, choose, onKeyDown, onPress } =
    useClientSearch(onChange, allLabel);
  const optionId = (index: number) => `${listId}-option-${index}`;
  const active = open && !searching && highlight < entries.length ? optionId(highlight) : undefined;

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
      <ClientOptionList
        listId={listId}
        optionId={optionId}
        open={open}
        searching={searching}
        entries={entries}
        allLabel={allLabel}
        highlight={highlight}
        onHighlight={setHighlight}
        onChoose={choose}
        onPress={onPress}
      />
    </div>
  );
}
