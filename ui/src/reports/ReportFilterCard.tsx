// What the billing report covers: a period (a preset or two days), a client and one of its
// cases, and types of work; below, the same in words.

import { useTranslation } from "react-i18next";
import { caseLabel, ClientSearchBox } from "../archives";
import { Button, Card } from "../kit";
import { Checkbox } from "../lists";
import { presets } from "./periods";
import type { ReportsScreenState } from "./useReportsScreen";

export function ReportFilterCard({ r }: { r: ReportsScreenState }) {
  const { t } = useTranslation();
  return (
    <Card className="space-y-4">
      <div className="flex flex-wrap items-center gap-2">
        {presets.map((p) => (
          <Button
            key={p}
            variant={p === r.preset ? "primary" : "secondary"}
            aria-pressed={p === r.preset}
            data-preset={p}
            onClick={() => r.setPreset(p)}
          >
            {t(`reports.presets.${p}`)}
          </Button>
        ))}
        {r.preset === "custom" ? (
          <span className="flex items-center gap-2">
            <input
              type="date"
              aria-label={t("reports.from")}
              className="rounded-lg border border-slate-300 px-2 py-1.5"
              data-custom="from"
              value={r.custom.from}
              onChange={(event) => r.setCustom((c) => ({ ...c, from: event.target.value }))}
            />
            –
            <input
              type="date"
              aria-label={t("reports.to")}
              className="rounded-lg border border-slate-300 px-2 py-1.5"
              data-custom="to"
              value={r.custom.to}
              onChange={(event) => r.setCustom((c) => ({ ...c, to: event.target.value }))}
            />
          </span>
        ) : null}
      </div>

      <div className="grid gap-4 md:grid-cols-2">
        <ClientSearchBox
          value={r.client}
          onChange={r.setClient}
          allLabel={t("reports.allClients")}
          placeholder={t("reports.searchClient")}
        />
        {r.client ? (
          <select
            aria-label={t("history.case")}
            className="rounded-lg border border-slate-300 bg-white px-3 py-2.5"
            data-report-case
            value={r.caseSelection}
            onChange={(event) => r.setCaseSelection(event.target.value)}
          >
            <option value="">{t("reports.allCases")}</option>
            <option value="general">{t("cases.general")}</option>
            {r.cases.map((c) => (
              <option key={c.id} value={c.id}>
                {caseLabel(c)}
              </option>
            ))}
          </select>
        ) : null}
      </div>

      <fieldset className="flex flex-wrap gap-1">
        <legend className="mb-1 text-sm font-medium text-slate-700">{t("history.type")}</legend>
        <Checkbox checked={r.selectedTypes.length === 0} onChange={(on) => on && r.clearTypes()} testId="all-types">
          {t("reports.allTypes")}
        </Checkbox>
        {r.types.map((type) => (
          <Checkbox
            key={type.id}
            checked={r.selectedTypes.includes(type.id)}
            onChange={(on) => r.toggleType(type.id, on)}
            testId={`type-${type.id}`}
          >
            {r.typeName(type)}
            {type.active ? null : ` (${t("reports.inactiveType")})`}
          </Checkbox>
        ))}
      </fieldset>

      <p className="text-sm text-slate-600" data-report-subtitle>
        {r.subtitle}
      </p>
    </Card>
  );
}
