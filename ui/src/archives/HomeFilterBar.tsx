// The search box and kind filter over the home view's archive list.

import { BuildingComplex, Search, User, type LucideIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../kit";
import type { ArchiveKind } from "./types";

const kindFilters: { value: ArchiveKind | null; label: string; icon?: LucideIcon }[] = [
  { value: null, label: "home.all" },
  { value: "person", label: "home.persons", icon: User },
  { value: "entity", label: "home.entities", icon: BuildingComplex },
];

export interface HomeFilterBarProps {
  query: string;
  kind: ArchiveKind | null;
  onQuery: (query: string) => void;
  onKind: (kind: ArchiveKind | null) => void;
}

export function HomeFilterBar({ query, kind, onQuery, onKind }: HomeFilterBarProps) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-wrap items-center gap-3">
      <label className="relative min-w-0 flex-1">
        <Search className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-slate-400" aria-hidden="true" />
        <input
          type="search"
          name="archive-search"
          aria-label={t("home.search")}
          placeholder={t("home.search")}
          className="w-full rounded-lg border border-slate-300 bg-white py-2.5 pr-3 pl-9 outline-none focus:border-brand-500 focus:ring-2 focus:ring-brand-500"
          value={query}
          onChange={(event) => onQuery(event.target.value)}
        />
      </label>
      <div className="flex gap-1" role="group" data-kind-filter="">
        {kindFilters.map((option) => {
          const Icon = option.icon;
          return (
            <Button
              key={option.value ?? "all"}
              variant={kind === option.value ? "primary" : "secondary"}
              aria-pressed={kind === option.value}
              data-kind={option.value ?? "all"}
              className="!px-3 !py-2 text-sm"
              onClick={() => onKind(option.value)}
            >
              {Icon ? <Icon className="size-4" aria-hidden="true" /> : null}
              {t(option.label)}
            </Button>
          );
        })}
      </div>
    </div>
  );
}
