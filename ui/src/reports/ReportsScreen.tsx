// The billing report: a period, optionally a client, one of its cases and some types of work;
// the totals, the totals by client, the sessions and the corrections; a row's amount corrected
// in place; and the same filter exported as a PDF or CSV file.

import { Pencil } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi, casesApi, reportsApi, type ReportExport, type ReportFilter } from "../api";
import { caseLabel, ClientSearchBox, type ArchiveSummary, type Case } from "../archives";
import { formatDate, formatDateTime, formatMinutes, formatMoney, formatReportDuration, revisionTypeName } from "../format";
import { isEnglish } from "../i18n/lang";
import { Alert, Badge, Button, Card, failed, said, useSay, type Message } from "../kit";
import { Checkbox } from "../lists";
import { AmountEditDialog, changeEntries, type RevisionType } from "../sessions";
import { customPeriod, formatAmounts, formatDay, presetPeriod, presets, type Period, type Preset } from "./periods";
import type { ReportAnswer, ReportRow } from "./types";

function monthDays(now: Date): { from: string; to: string } {
  return {
    from: formatDay(new Date(now.getFullYear(), now.getMonth(), 1)),
    to: formatDay(new Date(now.getFullYear(), now.getMonth() + 1, 0)),
  };
}

const adjusted = (row: ReportRow) => row.amount_cents !== row.rate_amount_cents;

// Every cell of the report tables keeps its neighbours at a distance; figures line up on the right.
const reportTable = "text-sm [&_td]:px-3 [&_td]:py-2 [&_th]:px-3 [&_th]:py-2 [&_th]:font-medium";
const figure = "text-right tabular-nums whitespace-nowrap";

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
      (list) => setTypes(Array.isArray(list) ? (list as RevisionType[]) : []),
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
        if (current) setCases(Array.isArray(list) ? (list as Case[]) : []);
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

  // Every run is numbered; an answer that arrives after a newer run was asked for is dropped,
  // so the figures on screen always belong to the filter that the export buttons send.
  const latestRun = useRef(0);
  useEffect(() => {
    if (filter === null) return;
    const run = ++latestRun.current;
    const key = JSON.stringify(filter);
    reportsApi.run(filter).then(
      (result) => {
        if (run !== latestRun.current) return;
        setAnswer(result as ReportAnswer);
        setAnswerKey(key);
      },
      (error) => {
        if (run !== latestRun.current) return;
        setMessage({ kind: "error", text: failed(error) });
      },
    );
  }, [filter, reload]);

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
      const found = Array.isArray(list) ? (list as ArchiveSummary[]).find((a) => a.id === id) : undefined;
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

      {answer ? <ReportBody answer={answer} clientChosen={client !== null} onClient={(id) => void chooseClientById(id)} onEdit={setEditing} money={money} /> : null}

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

interface ReportBodyProps {
  answer: ReportAnswer;
  clientChosen: boolean;
  onClient: (archiveId: string) => void;
  onEdit: (row: ReportRow) => void;
  money: (cents: number, currency: string) => string;
}

function ReportBody({ answer, clientChosen, onClient, onEdit, money }: ReportBodyProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const english = isEnglish(language);
  const { total } = answer;
  const cards = [
    ["totalBilled", formatAmounts(total.amounts, language)],
    ["timeWorked", formatReportDuration(total.duration_s)],
    ["timeBilled", formatMinutes(total.billed_minutes)],
    ["sessions", String(total.sessions)],
  ] as const;

  return (
    <>
      <div className="grid gap-4 sm:grid-cols-2 lg:grid-cols-4">
        {cards.map(([key, value]) => (
          <Card key={key} data-card={key}>
            <div className="text-sm text-slate-500">{t(`reports.${key}`)}</div>
            <div className="mt-1 text-2xl font-semibold text-slate-900">{value}</div>
          </Card>
        ))}
      </div>

      {answer.rows.length === 0 ? (
        <Card data-report-empty>{t("reports.empty")}</Card>
      ) : (
        <>
          {!clientChosen && answer.by_archive.length > 1 ? (
            <Card data-report-clients>
              <h2 className="mb-3 text-lg font-semibold">{t("reports.byClient")}</h2>
              <table className={`w-full ${reportTable}`}>
                <tbody>
                  {answer.by_archive.map((group) => (
                    <tr key={group.key} className="border-t border-slate-100" data-client-row={group.key}>
                      <td>
                        <button type="button" className="text-brand-700 underline" onClick={() => onClient(group.key)}>
                          {group.label_es}
                        </button>
                      </td>
                      <td>{t("reports.sessionsCount", { count: group.sessions })}</td>
                      <td className={figure}>{formatReportDuration(group.duration_s)}</td>
                      <td className={`${figure} font-semibold`}>{formatAmounts(group.amounts, language)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </Card>
          ) : null}

          <Card>
            <h2 className="mb-3 text-lg font-semibold">{t("reports.detail")}</h2>
            <div className="overflow-x-auto">
              <table className={`w-full min-w-[900px] ${reportTable}`}>
                <thead>
                  <tr className="text-left text-slate-500">
                    <th>{t("history.date")}</th>
                    <th>{t("reports.client")}</th>
                    <th>{t("history.case")}</th>
                    <th>{t("history.type")}</th>
                    <th className="text-right">{t("history.duration")}</th>
                    <th className="text-right">{t("reports.rate")}</th>
                    <th>{t("history.summary")}</th>
                    <th className="text-right">{t("history.amount")}</th>
                  </tr>
                </thead>
                <tbody>
                  {answer.rows.map((row) => (
                    <tr key={row.session_id} className="border-t border-slate-100 align-top" data-report-row={row.session_id}>
                      <td className="whitespace-nowrap">{formatDateTime(row.opened_at, language)}</td>
                      <td>{row.archive_name}</td>
                      <td>{row.case_number !== null ? `#${row.case_number} ${row.case_title ?? ""}` : t("cases.general")}</td>
                      <td>
                        {row.lines.length > 1 ? (
                          <ul>
                            {row.lines.map((line, i) => (
                              <li key={i}>
                                {revisionTypeName(line, language)} · {formatMinutes(line.billed_minutes)}
                              </li>
                            ))}
                          </ul>
                        ) : english ? (
                          row.revision_type_name_en
                        ) : (
                          row.revision_type_name_es
                        )}
                        {row.recovered ? <Badge tone="amber">{t("history.recovered")}</Badge> : null}
                      </td>
                      <td className={figure}>{formatReportDuration(row.duration_s)}</td>
                      <td className={figure}>
                        {row.lines.map((line, i) => (
                          <div key={i}>{line.pricing === "hourly" ? `${money(line.rate_cents, row.currency)}/h` : t("rates.flat")}</div>
                        ))}
                      </td>
                      <td>{row.summary}</td>
                      <td className={figure}>
                        <div data-amount>{money(row.amount_cents, row.currency)}</div>
                        {adjusted(row) ? (
                          <div className="text-xs text-amber-700" data-by-rates>
                            {t("reports.byRates", { amount: money(row.rate_amount_cents, row.currency) })}
                          </div>
                        ) : null}
                        <button
                          type="button"
                          className="mt-1 inline-flex items-center gap-1 text-xs text-brand-700"
                          title={t("reports.editAmount")}
                          data-edit-amount={row.session_id}
                          onClick={() => onEdit(row)}
                        >
                          <Pencil className="size-3" aria-hidden="true" />
                          {row.edit_count > 0 ? t("history.edited", { count: row.edit_count }) : t("reports.editAmount")}
                        </button>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          </Card>

          <ChangeLogCard answer={answer} money={money} />
        </>
      )}
    </>
  );
}

function ChangeLogCard({ answer, money }: { answer: ReportAnswer; money: (cents: number, currency: string) => string }) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const adjustedRows = answer.rows.filter(adjusted);
  const differences = new Map<string, number>();
  for (const row of adjustedRows) {
    differences.set(row.currency, (differences.get(row.currency) ?? 0) + row.amount_cents - row.rate_amount_cents);
  }
  const differenceText = [...differences]
    .map(([currency, cents]) => `${cents > 0 ? "+" : cents < 0 ? "\u2212" : ""}${money(Math.abs(cents), currency)}`)
    .join(" + ");

  return (
    <Card data-report-changes={answer.changes.length}>
      <div className="mb-3 flex flex-wrap items-baseline justify-between gap-2">
        <h2 className="text-lg font-semibold">
          {t("reports.changes")} ({answer.changes.length})
        </h2>
        {adjustedRows.length > 0 ? (
          <span className="text-sm text-amber-700" data-adjusted-summary>
            {t("reports.adjustedSummary", { count: adjustedRows.length })} {differenceText}
          </span>
        ) : null}
      </div>
      {answer.changes.length === 0 ? (
        <p className="text-sm text-slate-500">{t("reports.noChanges")}</p>
      ) : (
        <table className={`w-full ${reportTable}`}>
          <thead>
            <tr className="text-left text-slate-500">
              <th>{t("reports.changedOn")}</th>
              <th>{t("reports.client")}</th>
              <th>{t("reports.session")}</th>
              <th>{t("reports.whatChanged")}</th>
              <th>{t("reports.reason")}</th>
            </tr>
          </thead>
          <tbody>
            {answer.changes.map((change) => (
              <tr key={change.revision.id} className="border-t border-slate-100 align-top" data-change-row={change.revision.id}>
                <td>{formatDateTime(change.revision.edited_at, language)}</td>
                <td>{change.archive_name}</td>
                <td>{formatDateTime(change.opened_at, language)}</td>
                <td>
                  <ul>
                    {changeEntries(change.revision.before, change.revision.after, change.currency, language).map((entry, i) => (
                      <li key={i}>
                        <span className="text-slate-500">{entry.labelIsKey ? t(entry.label) : entry.label}:</span>{" "}
                        <s className="text-slate-400">{entry.from}</s>
                        {" → "}
                        <span className="font-semibold">{entry.to}</span>
                      </li>
                    ))}
                  </ul>
                </td>
                <td className="italic">{change.revision.reason}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Card>
  );
}
