// The billing report's state: the filter as chosen (period, client, case, types of work), the
// answer for it a page at a time, the export of the same filter, and the row being corrected.

import { useCallback, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi, casesApi, reportsApi, type ReportExport, type ReportFilter } from "../api";
import { caseLabel, type ArchiveSummary, type Case } from "../archives";
import { useOnMerged } from "../frame/merged";
import { formatDate, revisionTypeName } from "../format";
import { isEnglish } from "../i18n/lang";
import { exportedMessage, failed, said, useLoad, type Message } from "../kit";
import type { RevisionType } from "../sessions";
import { customPeriod, formatDay, presetPeriod, type Period, type Preset } from "./periods";
import { reportPageSize } from "./ReportRowsTable";
import type { ReportAnswer, ReportRow } from "./types";

function monthDays(now: Date): { from: string; to: string } {
  return {
    from: formatDay(new Date(now.getFullYear(), now.getMonth(), 1)),
    to: formatDay(new Date(now.getFullYear(), now.getMonth() + 1, 0)),
  };
}

export function useReportsScreen() {
  const { t, i18n } = useTranslation();
  const language = i18n.language;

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

  const reloadTypes = useLoad(() => archivesApi.listRevisionTypes(true), setTypes, () => setTypes([]), []);

  const clientId = client?.id ?? null;
  const reloadCases = useLoad(
    (_signal, again) => {
      // Read again (after a merge), the case chosen stays.
      if (!again) {
        setCaseSelection("");
        setCases([]);
      }
      return clientId === null ? null : casesApi.list(clientId);
    },
    setCases,
    () => setCases([]),
    [clientId],
  );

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

  // An answer that arrives after a newer run was asked for is dropped, so the figures on screen
  // always belong to the filter that the export buttons send.
  useLoad(
    () => (filter === null ? null : reportsApi.run(filter, { offset, limit: reportPageSize })),
    (report) => {
      // A page past the end (the report shrank since it was shown): its last page instead.
      if (report.rows.length === 0 && report.offset > 0 && report.total.sessions > 0) {
        setPage({ key: filterKey, offset: Math.floor((report.total.sessions - 1) / reportPageSize) * reportPageSize });
        return;
      }
      setAnswer(report);
      setAnswerKey(filterKey);
    },
    (error) => setMessage({ kind: "error", text: failed(error) }),
    [filter, reload, offset],
  );

  // What another computer changed is read again for the same filter; until the new answer is
  // shown, the export (which asks the backend again) is not offered for the old one.
  useOnMerged(() => {
    setAnswerKey(null);
    setReload((n) => n + 1);
    void reloadTypes();
    void reloadCases();
  });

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
      const answer = await reportsApi.export(req);
      if (answer !== null && answer !== "") setMessage(exportedMessage(answer));
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  const chooseClientById = async (id: string) => {
    try {
      const list = await archivesApi.listArchives(null, null);
      const found = list.find((a) => a.id === id);
      setClient(found ?? null);
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  const toggleType = (id: string, on: boolean) =>
    setSelectedTypes((list) => (on ? (list.includes(id) ? list : [...list, id]) : list.filter((x) => x !== id)));


  const amountSaved = () => {
    setEditing(null);
    setReload((n) => n + 1);
    setMessage({ kind: "success", text: said("reports.amountSaved") });
  };

  return {
    preset,
    setPreset,
    custom,
    setCustom,
    client,
    setClient,
    caseSelection,
    setCaseSelection,
    cases,
    types,
    selectedTypes,
    clearTypes: () => setSelectedTypes([]),
    toggleType,
    typeName,
    period,
    subtitle,
    answer,
    message,
    exportReady: answer !== null && answerKey === filterKey && filter !== null,
    exportAs,
    chooseClientById,
    showPage,
    editing,
    setEditing,
    amountSaved,
  };
}

export type ReportsScreenState = ReturnType<typeof useReportsScreen>;
