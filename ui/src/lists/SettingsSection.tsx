import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { Card } from "../kit";

export interface SettingsSectionProps {
  title: string;
  icon: LucideIcon;
  /** Shown at the right end of the heading row. */
  status?: ReactNode;
  children?: ReactNode;
}

/** The card that frames one section of the settings screen. */
export function SettingsSection({ title, icon: Icon, status, children }: SettingsSectionProps) {
  return (
    <Card>
      <div className="mb-4 flex flex-wrap items-center gap-3">
        <span className="grid size-9 place-items-center rounded-lg bg-brand-50 text-brand-700">
          <Icon className="size-5" aria-hidden="true" />
        </span>
        <h2 className="text-lg font-semibold text-brand-900">{title}</h2>
        {status ? <span className="ml-auto">{status}</span> : null}
      </div>
      {children}
    </Card>
  );
}
