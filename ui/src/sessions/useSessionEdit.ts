// The session correction dialog's state: the lines as typed, the description and reason, the
// types of work and change log as read, and the save. A line's price follows its time and
// type when asked (leaving a time box, choosing a type, the recalculate button).

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi } from "../api";
import { figureNumber, formatDateTime, parseMoney } from "../format";
import { useDiscardGuard } from "../frame/discardGuard";
import { failed, fieldLines, said, useLoad, type Said } from "../kit";
import { centsText, linePrice } from "./billing";
import { editLineMinutes, editLinesOf, MAX_LINE_MINUTES, MAX_LINES, storedLinesOf, suggestionFor, type EditLine } from "./editLines";
import type { RevisionType, Session, SessionRevision } from "./types";

function sameLine(a: EditLine, b: EditLine): boolean {
  return a.typeId === b.typeId && a.hours === b.hours && a.minutes === b.minutes && a.amount === b.amount;
}

function validLine(line: EditLine): boolean {
  return (
    /^[0-9]*$/.test(line.hours) &&
    /^[0-9]*$/.test(line.minutes) &&
    editLineMinutes(line) <= MAX_LINE_MINUTES &&
    line.typeId !== "" &&
    parseMoney(line.amount) !== undefined
  );
}

export function useSessionEdit(session: Session, onClose: () => void, onSaved: (session: Session) => void) {
  const stored = storedLinesOf(session);
  const storedTypeIds = new Set(stored.map((l) => l.revision_type_id));

  const [types, setTypes] = useState<RevisionType[]>([]);
  const [revisions, setRevisions] = useState<SessionRevision[]>([]);
  const [initialLines] = useState<EditLine[]>(() => editLinesOf(stored));
  const [lines, setLines] = useState<EditLine[]>(initialLines);
  const [summary, setSummary] = useState(session.summary ?? "");
  const [reason, setReason] = useState("");
  const [error, setError] = useState<Said | null>(null);
  const [saving, setSaving] = useState(false);
  const linesChanged = lines.length !== initialLines.length || lines.some((line, index) => !sameLine(line, initialLines[index]));
  const changed = summary !== (session.summary ?? "") || reason.trim() !== "" || linesChanged;
  const { t, i18n } = useTranslation();
  /** A line as typed: its type of work, the time billed and the price. */
  const lineText = (line: EditLine): readonly [string, string] => {
    const type = types.find((candidate) => candidate.id === line.typeId);
    const name = type ? (i18n.language.startsWith("es") ? type.name_es : type.name_en) : t("sessionEdit.type");
    const time = `${line.hours.trim() || "0"} h ${line.minutes.trim() || "0"} min`;
    return [name, `${t("sessionEdit.time")} ${time}; ${t("sessionEdit.amount")} ${line.amount}`];
  };
  // Should the data folder be opened elsewhere, everything typed is shown to be copied there: the
  // lines (their minutes, types and prices) where any changed, the description and the reason.
  const { requestClose, prompt } = useDiscardGuard(changed, onClose, undefined, {
    typed: () => [
      {
        place: said("takenFolder.sessionEdit", { when: formatDateTime(session.opened_at, i18n.language) }),
        text: fieldLines([
          ...(linesChanged ? lines.map(lineText) : []),
          [t("sessionEdit.summary"), summary !== (session.summary ?? "") ? summary : ""],
          [t("sessionEdit.reason"), reason],
        ]),
      },
    ],
  });

  // Asked once per session; the error text is that of the render that asked.
  useLoad(
    () => Promise.all([archivesApi.listRevisionTypes(true), archivesApi.sessionRevisions(session.id)]),
    ([typeList, revisionList]) => {
      setTypes(typeList);
      setRevisions(revisionList);
    },
    (failure) => setError(failed(failure)),
    [session.id],
  );

  const update = (key: number, patch: Partial<EditLine>) =>
    setLines((all) => all.map((line) => (line.key === key ? { ...line, ...patch } : line)));

  /** The line of `key` changed by `patch`, with the price its type and time suggest (if any). */
  const repriced = (key: number, patch: Partial<EditLine>) =>
    setLines((all) =>
      all.map((line) => {
        if (line.key !== key) return line;
        const next = { ...line, ...patch };
        const suggested = suggestionFor(next, stored, types);
        return suggested === null ? next : { ...next, amount: centsText(suggested) };
      }),
    );
  // Leaving a time box, or the recalculate button: the price becomes the suggested one.
  const recalculate = (key: number) => repriced(key, {});
  const chooseType = (key: number, typeId: string) => repriced(key, { typeId });
  const removeLine = (key: number) => setLines((all) => all.filter((l) => l.key !== key));

  const usedTypeIds = new Set(lines.map((l) => l.typeId));
  const nextType = types.find(
    (type) => type.active && typeof type.rate_cents === "number" && !usedTypeIds.has(type.id),
  );
  const canAdd = lines.length < MAX_LINES && nextType !== undefined;

  const addLine = () => {
    if (!canAdd || !nextType) return;
    const key = Math.max(-1, ...lines.map((l) => l.key)) + 1;
    const amount = linePrice(nextType.pricing, figureNumber(nextType.rate_cents) ?? 0, 0);
    setLines((all) => [...all, { key, typeId: nextType.id, hours: "0", minutes: "0", amount: centsText(amount) }]);
  };

  const choicesFor = (line: EditLine) =>
    types.filter(
      (type) =>
        (type.active || storedTypeIds.has(type.id)) &&
        (type.id === line.typeId || !lines.some((other) => other.key !== line.key && other.typeId === type.id)),
    );

  const save = async () => {
    if (!lines.every(validLine)) {
      setError(said("sessionEdit.invalid"));
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const answer = await archivesApi.editSession(session.id, {
        lines: lines.map((line) => ({
          revision_type_id: line.typeId,
          billed_minutes: editLineMinutes(line),
          amount_cents: parseMoney(line.amount) ?? 0,
        })),
        summary: summary.trim() === "" ? null : summary.trim(),
        reason: reason.trim() === "" ? null : reason.trim(),
      });
      onSaved(answer);
    } catch (failure) {
      setError(failed(failure));
      setSaving(false);
    }
  };

  return {
    stored,
    types,
    revisions,
    lines,
    summary,
    setSummary,
    reason,
    setReason,
    error,
    saving,
    totalMinutes: lines.reduce((sum, line) => sum + editLineMinutes(line), 0),
    totalCents: lines.reduce((sum, line) => sum + (parseMoney(line.amount) ?? 0), 0),
    canAdd,
    addLine,
    update,
    recalculate,
    chooseType,
    removeLine,
    choicesFor,
    save,
    requestClose,
    prompt,
  };
}
