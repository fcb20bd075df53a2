// The billing report: a period, optionally a client, one of its cases and some types of work;
// the totals, the totals by client, the sessions a page at a time and the corrections; a row's
// amount corrected in place; and the same filter exported as a PDF or CSV file.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi, casesApi, reportsApi, type ReportExport, type ReportFilter } from "../api";
import { caseLabel, ClientSearchBox, type ArchiveSummary, type Case } from "../archives";
import { formatDate, formatMoney, revisionTypeName } from "../format";
import { isEnglish } from "../i18n/lang";
import { Alert, Button, Card, failed, said, useSay, type Message } from "../kit";
import { Checkbox } from "../lists";
import { AmountEditDialog, type RevisionType } from "../sessions";
import { customPeriod, formatDay, presetPeriod, presets, type Period, type Preset } from "./periods";
import { ReportBody } from "./ReportBody";
import { reportPageSize } from "./ReportRowsTable";
import type { ReportAnswer, ReportRow } from "./types";

function monthDays(now: Date): { from: string; to: string } {
  return {
    from: formatDay(new Date(now.getFullYear(), now.getMonth(), 1)),
    to: formatDay(new Date(now.getFullYear(), now.getMonth() + 1, 0)),
  };
}

export function ReportsScreen() {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const say = useSay();

  const [preset, setPreset] = useState<Preset>("this_month");
  const [custom, setCustom] = useState(() => monthDays(new Date()));
  const [client, setClient] = useState<ArchiveSummary | null>(null);
  const [caseSelection, setCaseSelection] = useState("");
  const [selectedTypes, setSelectedTypes] = useState<string[]>([]);
  const [types, setTypes] = useState<RevisionType[]>([]);
  const [cases, setCases] = useState<Case[]>([]);
  const [answer, setAnswer] = useState<ReportAnswer | null>(null);
  // The filter the shown answer was made for: exports are offered only for that filter.
  const [answerKey, setAnswerKey] = useState<string | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [editing, setEditing] = useState<ReportRow | null>(null);
  const [reload, setReload] = useState(0);

  useEffect(() => {
    archivesApi.listRevisionTypes(true).then(
      (list) => setTypes(Array.isArray(list) ? list : []),
      () => setTypes([]),
    );
  }, []);

  const clientId = client?.id ?? null;
  useEffect(() => {
    setCaseSelection("");
    setCases([]);
    if (clientId === null) return;
    let current = true;
    casesApi.list(clientId).then(
      (list) => {
        if (current) setCases(Array.isArray(list) ? list : []);
      },
      () => {
        if (current) setCases([]);
      },
    );
    return () => {
      current = false;
    };
  }, [clientId]);

  const period: Period | null =
    preset === "custom" ? customPeriod(custom.from, custom.to) : presetPeriod(preset, new Date());
  const fromTime = period?.from.getTime() ?? null;
  const toTime = period?.to.getTime() ?? null;
  const typeKey = JSON.stringify(selectedTypes);

  // Rebuilt only when an instant, the client, the case or the types change.
  const filter = useMemo<ReportFilter | null>(() => {
    if (fromTime === null || toTime === null) return null;
    return {
      from: new Date(fromTime).toISOString(),
      to: new Date(toTime).toISOString(),
      archive_id: clientId,
      case_id: caseSelection === "" ? null : caseSelection,
      revision_type_ids: JSON.parse(typeKey) as string[],
    };
  }, [fromTime, toTime, clientId, caseSelection, typeKey]);
  const filterKey = filter === null ? null : JSON.stringify(filter);

  // The page of rows asked for belongs to one filter: a new filter starts at its first page.
  const [page, setPage] = useState<{ key: string | null; offset: number }>({ key: null, offset: 0 });
  const offset = page.key === filterKey ? page.offset : 0;
  const showPage = useCallback((to: number) => setPage({ key: filterKey, offset: to }), [filterKey]);

  // Every run is numbered; an answer that arrives after a newer run was asked for is dropped,
  // so the figures on screen always belong to the filter that the export buttons send.
  const latestRun = useRef(0);
  useEffect(() => {
    if (filter === null) return;
    const run = ++latestRun.current;
    const key = JSON.stringify(filter);
    reportsApi.run(filter, { offset, limit: reportPageSize }).then(
      (report) => {
        if (run !== latestRun.current) return;
        // A page past the end (the report shrank since it was shown): its last page instead.
        if (report.rows.length === 0 && report.offset > 0 && report.total.sessions > 0) {
          setPage({ key, offset: Math.floor((report.total.sessions - 1) / reportPageSize) * reportPageSize });
          return;
        }
        setAnswer(report);
        setAnswerKey(key);
      },
      (error) => {
        if (run !== latestRun.current) return;
        setMessage({ kind: "error", text: failed(error) });
      },
    );
  }, [filter, reload, offset]);

  const typeName = useCallback((type: RevisionType) => revisionTypeName({ revision_type_name_es: type.name_es, revision_type_name_en: type.name_en }, language), [language]);

  const subtitle = (() => {
    const parts: string[] = [client ? client.display_name : t("reports.allClients")];
    if (caseSelection === "general") parts.push(t("cases.general"));
    else if (caseSelection !== "") {
      const found = cases.find((c) => c.id === caseSelection);
      if (found) parts.push(caseLabel(found));
    }
    if (selectedTypes.length > 0) {
      parts.push(types.filter((type) => selectedTypes.includes(type.id)).map(typeName).join(", "));
    }
    if (period) {
      const last = new Date(period.to.getTime() - 1);
      parts.push(`${formatDate(period.from.toISOString(), language)} – ${formatDate(last.toISOString(), language)}`);
    }
    return parts.join(" · ");
  })();

  const exportAs = async (csv: boolean) => {
    if (filter === null || period === null) return;
    setMessage(null);
    const req: ReportExport = {
      filter,
      csv,
      lang: isEnglish(language) ? "en" : "es",
      title: t("reports.title"),
      subtitle,
      file_name: `${t("reports.fileName")}-${formatDay(period.from)}.${csv ? "csv" : "pdf"}`,
    };
    try {
      const path = await reportsApi.export(req);
      if (typeof path === "string" && path !== "") setMessage({ kind: "success", text: said("documents.exported", { path }) });
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  const chooseClientById = async (id: string) => {
    try {
      const list = await archivesApi.listArchives(null, null);
      const found = Array.isArray(list) ? list.find((a) => a.id === id) : undefined;
      setClient(found ?? null);
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  const toggleType = (id: string, on: boolean) =>
    setSelectedTypes((list) => (on ? (list.includes(id) ? list : [...list, id]) : list.filter((x) => x !== id)));

  const exportReady = answer !== null && answerKey === filterKey && filter !== null;
  const money = (cents: number, currency: string) => formatMoney(cents, currency, language);

  return (
    <div className="mx-auto max-w-6xl space-y-6 p-6" data-view="reports">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <h1 className="text-3xl font-semibold text-brand-900">{t("reports.title")}</h1>
        <div className="flex gap-2">
          <Button variant="secondary" disabled={!exportReady} data-export="pdf" onClick={() => void exportAs(false)}>
            ⤓ PDF
          </Button>
          <Button variant="secondary" disabled={!exportReady} data-export="csv" onClick={() => void exportAs(true)}>
            ⤓ CSV (Excel)
          </Button>
        </div>
      </div>

      <Card className="space-y-4">
        <div className="flex flex-wrap items-center gap-2">
          {presets.map((p) => (
            <Button
              key={p}
              variant={p === preset ? "primary" : "secondary"}
              aria-pressed={p === preset}
              data-preset={p}
              onClick={() => setPreset(p)}
            >
              {t(`reports.presets.${p}`)}
            </Button>
          ))}
          {preset === "custom" ? (
            <span className="flex items-center gap-2">
              <input
                type="date"
                aria-label={t("reports.from")}
                className="rounded-lg border border-slate-300 px-2 py-1.5"
                data-custom="from"
                value={custom.from}
                onChange={(event) => setCustom((c) => ({ ...c, from: event.target.value }))}
              />
              –
              <input
                type="date"
                aria-label={t("reports.to")}
                className="rounded-lg border border-slate-300 px-2 py-1.5"
                data-custom="to"
                value={custom.to}
                onChange={(event) => setCustom((c) => ({ ...c, to: event.target.value }))}
              />
            </span>
          ) : null}
        </div>

        <div className="grid gap-4 md:grid-cols-2">
          <ClientSearchBox
            value={client}
            onChange={setClient}
            allLabel={t("reports.allClients")}
            placeholder={t("reports.searchClient")}
          />
          {client ? (
            <select
              aria-label={t("history.case")}
              className="rounded-lg border border-slate-300 bg-white px-3 py-2.5"
              data-report-case
              value={caseSelection}
              onChange={(event) => setCaseSelection(event.target.value)}
            >
              <option value="">{t("reports.allCases")}</option>
              <option value="general">{t("cases.general")}</option>
              {cases.map((c) => (
                <option key={c.id} value={c.id}>
                  {caseLabel(c)}
                </option>
              ))}
            </select>
          ) : null}
        </div>

        <fieldset className="flex flex-wrap gap-1">
          <legend className="mb-1 text-sm font-medium text-slate-700">{t("history.type")}</legend>
          <Checkbox checked={selectedTypes.length === 0} onChange={(on) => on && setSelectedTypes([])} testId="all-types">
            {t("reports.allTypes")}
          </Checkbox>
          {types.map((type) => (
            <Checkbox
              key={type.id}
              checked={selectedTypes.includes(type.id)}
              onChange={(on) => toggleType(type.id, on)}
              testId={`type-${type.id}`}
            >
              {typeName(type)}
              {type.active ? null : ` (${t("reports.inactiveType")})`}
            </Checkbox>
          ))}
        </fieldset>

        <p className="text-sm text-slate-600" data-report-subtitle>
          {subtitle}
        </p>
      </Card>

      {message ? <Alert kind={message.kind}>{say(message.text)}</Alert> : null}
      {period === null ? <Alert kind="error">{t("reports.badRange")}</Alert> : null}

      {answer ? (
        <ReportBody
          answer={answer}
          clientChosen={client !== null}
          onClient={(id) => void chooseClientById(id)}
          onEdit={setEditing}
          onPage={showPage}
          money={money}
        />
      ) : null}

      {editing ? (
        <AmountEditDialog
          sessionId={editing.session_id}
          archiveId={editing.archive_id}
          clientName={editing.archive_name}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            setReload((n) => n + 1);
            setMessage({ kind: "success", text: said("reports.amountSaved") });
          }}
        />
      ) : null}
    </div>
  );
}
