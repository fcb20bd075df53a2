// The options of the client picker: "all clients" when offered, then the clients that match,
// each with its kind, reference and number of active cases.

import { BuildingComplex, User } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { ArchiveKind, ArchiveSummary } from "./types";

/** The icon of a client's kind. */
export function KindIcon({ kind }: { kind: ArchiveKind }) {
  const Icon = kind === "entity" ? BuildingComplex : User;
  return <Icon className="size-4 shrink-0 text-slate-500" aria-hidden="true" />;
}

export interface ClientOptionListProps {
  listId: string;
  optionId: (index: number) => string;
  open: boolean;
  searching: boolean;
  /** The options in order; null stands for "all clients". */
  entries: readonly (ArchiveSummary | null)[];
  allLabel?: string;
  highlight: number;
  onHighlight: (index: number) => void;
  onChoose: (entry: ArchiveSummary | null) => void;
  /** A press on an option began (the list holds still until it ends). */
  onPress: () => void;
}

export function ClientOptionList({
  listId,
  optionId,
  open,
  searching,
  entries,
  allLabel,
  highlight,
  onHighlight,
  onChoose,
  onPress,
}: ClientOptionListProps) {
  const { t } = useTranslation();
  return (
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
            onMouseEnter={() => onHighlight(index)}
            onMouseDown={(event) => {
              event.preventDefault();
              onPress();
            }}
            onClick={() => onChoose(entry)}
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
  );
}
