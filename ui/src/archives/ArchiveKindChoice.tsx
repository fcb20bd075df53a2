// The first step of a new archive: whether it is of a person or of an entity.

import { BuildingComplex, User, type LucideIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../kit";
import type { ArchiveKind } from "./types";

/** The icon of each kind of archive. */
export const kindIcons: Record<ArchiveKind, LucideIcon> = { person: User, entity: BuildingComplex };

export interface ArchiveKindChoiceProps {
  onChoose: (kind: ArchiveKind) => void;
  onCancel: () => void;
}

export function ArchiveKindChoice({ onChoose, onCancel }: ArchiveKindChoiceProps) {
  const { t } = useTranslation();
  return (
    <div className="mt-4 space-y-4">
      <p className="text-slate-700">{t("newArchive.whatKind")}</p>
      <div className="grid grid-cols-2 gap-3">
        {(["person", "entity"] as const).map((value) => {
          const Icon = kindIcons[value];
          return (
            <button
              key={value}
              type="button"
              data-kind-choice={value}
              onClick={() => onChoose(value)}
              className="flex cursor-pointer flex-col items-center gap-2 rounded-xl border border-slate-300 p-5 text-center hover:border-brand-500 hover:bg-brand-50"
            >
              <Icon className="size-8 text-brand-700" aria-hidden="true" />
              <span className="font-semibold text-brand-900">{t(`newArchive.${value}`)}</span>
              <span className="text-sm text-slate-500">{t(`newArchive.${value}Hint`)}</span>
            </button>
          );
        })}
      </div>
      <div className="flex justify-end">
        <Button variant="ghost" onClick={onCancel}>
          {t("common.cancel")}
        </Button>
      </div>
    </div>
  );
}
