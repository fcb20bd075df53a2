// The correction dialog of a closed session: its types of work, the billed time and price of
// each, its description, and the reason for the change; below, the session's change log.
// Prices are suggested locally from the rate the line was billed at (or the type's current
// rate for a type new to the session); what the boxes read is what is sent.

import { Plus } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi } from "../api";
import { bilingualName, figureNumber, formatDateTime, formatMinutes, formatMoney, parseMoney } from "../format";
import { useDiscardGuard } from "../frame/discardGuard";
import { Modal } from "../frame/Modal";
import { Alert, Button, TextArea, TextField, failed, said, useSay, type Said, useLoad } from "../kit";
import { centsText, digitsOnly, linePrice, sessionCurrency, typeNameIn } from "./billing";
import { ChangeLog } from "./ChangeLog";
import type { Pricing, RevisionType, Session, SessionLine, SessionRevision } from "./types";

/** The most minutes a corrected line may bill. */
export const MAX_LINE_MINUTES = 100_000;
/** The most types of work one session may bill. */
export const MAX_LINES = 8;

/** A line of the dialog as typed. */
export interface EditLine {
  key: number;
  typeId: string;
  hours: string;
  minutes: string;
  amount: string;
}

/** The session's stored lines; a session without line rows counts as one line made from its row. */
export function storedLinesOf(session: Session): SessionLine[] {
  if (session.lines.length > 0) return session.lines;
  return [
    {
      revision_type_id: session.revision_type_id,
      revision_type_name_es: session.revision_type_name_es ?? "",
      revision_type_name_en: session.revision_type_name_en ?? "",
      pricing: session.pricing === "flat" ? "flat" : "hourly",
      rate_cents: session.rate_cents ?? 0,
      billed_minutes: session.billed_minutes ?? 0,
      amount_cents: session.amount_cents ?? 0,
    },
  ];
}

/** The minutes of a line: its hours times 60 plus its minutes, empty boxes counting 0. */
export function editLineMinutes(line: Pick<EditLine, "hours" | "minutes">): number {
  return (line.hours === "" ? 0 : Number(line.hours)) * 60 + (line.minutes === "" ? 0 : Number(line.minutes));
}

/** The pricing of a type for this session: as billed on the session when it was, else as it is now. */
export function pricingOfType(
  typeId: string,
  stored: readonly SessionLine[],
  types: readonly RevisionType[],
): { pricing: Pricing; rate: number } | null {
  // A stored line whose rate is damaged is priced by its type as it now stands, as the backend
  // prices it; a type whose own rate is damaged prices nothing.
  const line = stored.find((l) => l.revision_type_id === typeId);
  const lineRate = line ? figureNumber(line.rate_cents) : null;
  if (line && lineRate !== null) return { pricing: line.pricing, rate: lineRate };
  const type = types.find((t) => t.id === typeId);
  const typeRate = type ? figureNumber(type.rate_cents) : null;
  return type && typeRate !== null ? { pricing: type.pricing, rate: typeRate } : null;
}

function suggestionFor(line: EditLine, stored: readonly SessionLine[], types: readonly RevisionType[]): number | null {
  const pricing = pricingOfType(line.typeId, stored, types);
  return pricing ? linePrice(pricing.pricing, pricing.rate, editLineMinutes(line)) : null;
}

export interface SessionEditDialogProps {
  session: Session;
  onClose: () => void;
  onSaved: (session: Session) => void;
}

export function SessionEditDialog({ session, onClose, onSaved }: SessionEditDialogProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const language = i18n.language;
  const currency = sessionCurrency(session);
  const stored = storedLinesOf(session);
  const storedTypeIds = new Set(stored.map((l) => l.revision_type_id));

  const [types, setTypes] = useState<RevisionType[]>([]);
  const [revisions, setRevisions] = useState<SessionRevision[]>([]);
  const [initialLines] = useState<EditLine[]>(() =>
    stored.map((line, index) => ({
      key: index,
      typeId: line.revision_type_id ?? "",
      // A figure of a damaged row gives empty boxes: it has to be typed anew.
      hours: typeof line.billed_minutes === "number" ? String(Math.floor(line.billed_minutes / 60)) : "",
      minutes: typeof line.billed_minutes === "number" ? String(line.billed_minutes % 60) : "",
      amount: centsText(line.amount_cents),
    })),
  );
  const [lines, setLines] = useState<EditLine[]>(initialLines);
  const [summary, setSummary] = useState(session.summary ?? "");
  const [reason, setReason] = useState("");
  const [error, setError] = useState<Said | null>(null);
  const [saving, setSaving] = useState(false);
  const changed =
    summary !== (session.summary ?? "") ||
    reason.trim() !== "" ||
    lines.length !== initialLines.length ||
    lines.some((line, index) => {
      const before = initialLines[index];
      return (
        line.typeId !== before.typeId ||
        line.hours !== before.hours ||
        line.minutes !== before.minutes ||
        line.amount !== before.amount
      );
    });
  const { requestClose, prompt } = useDiscardGuard(changed, onClose);

  // Asked once per session; the error text is that of the render that asked.
  useLoad(
    () => Promise.all([archivesApi.listRevisionTypes(true), archivesApi.sessionRevisions(session.id)]),
    ([typeList, revisionList]) => {
      setTypes(Array.isArray(typeList) ? typeList : []);
      setRevisions(Array.isArray(revisionList) ? revisionList : []);
    },
    (failure) => setError(failed(failure)),
    [session.id],
  );

  const money = (cents: number) => formatMoney(cents, currency, language);
  const update = (key: number, patch: Partial<EditLine>) =>
    setLines((all) => all.map((line) => (line.key === key ? { ...line, ...patch } : line)));

  // Leaving a time box, or the recalculate button: the price becomes the suggested one.
  const recalculate = (key: number) =>
    setLines((all) =>
      all.map((line) => {
        if (line.key !== key) return line;
        const suggested = suggestionFor(line, stored, types);
        return suggested === null ? line : { ...line, amount: centsText(suggested) };
      }),
    );

  const chooseType = (key: number, typeId: string) =>
    setLines((all) =>
      all.map((line) => {
        if (line.key !== key) return line;
        const next = { ...line, typeId };
        const suggested = suggestionFor(next, stored, types);
        return suggested === null ? next : { ...next, amount: centsText(suggested) };
      }),
    );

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

  const totalMinutes = lines.reduce((sum, line) => sum + editLineMinutes(line), 0);
  const totalCents = lines.reduce((sum, line) => sum + (parseMoney(line.amount) ?? 0), 0);

  const save = async () => {
    const valid = lines.every(
      (line) =>
        /^[0-9]*$/.test(line.hours) &&
        /^[0-9]*$/.test(line.minutes) &&
        editLineMinutes(line) <= MAX_LINE_MINUTES &&
        line.typeId !== "" &&
        parseMoney(line.amount) !== undefined,
    );
    if (!valid) {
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

  return (
    <Modal wide onClose={requestClose}>
      <div data-session-edit-dialog={session.id}>
        <h2 className="text-xl font-semibold text-brand-900">{t("sessionEdit.title")}</h2>
        <p className="mt-1 text-sm text-slate-600">{formatDateTime(session.opened_at, language)}</p>

        <div className="mt-4 space-y-3">
          {lines.map((line) => {
            const pricing = pricingOfType(line.typeId, stored, types);
            const suggested = suggestionFor(line, stored, types);
            const choices = choicesFor(line);
            const storedLine = stored.find((l) => l.revision_type_id === line.typeId);
            const known = choices.some((c) => c.id === line.typeId);
            return (
              <div key={line.key} className="rounded-xl border border-slate-200 p-3" data-edit-line={line.key}>
                <div className="grid gap-3 sm:grid-cols-[2fr_auto_1fr]">
                  <label className="block">
                    <span className="mb-1 block text-sm font-medium text-slate-700">{t("sessionEdit.type")}</span>
                    <select
                      className="w-full rounded-lg border border-slate-300 bg-white px-3 py-2.5"
                      data-field="type"
                      value={line.typeId}
                      onChange={(event) => chooseType(line.key, event.target.value)}
                    >
                      {!known ? (
                        <option value={line.typeId}>{line.typeId === "" ? "—" : typeNameIn(storedLine ?? null, language)}</option>
                      ) : null}
                      {choices.map((type) => (
                        <option key={type.id} value={type.id}>
                          {bilingualName(type, language)}
                        </option>
                      ))}
                    </select>
                  </label>
                  <div>
                    <span className="mb-1 block text-sm font-medium text-slate-700">{t("sessionEdit.time")}</span>
                    <div className="flex items-center gap-1.5">
                      <input
                        className="w-16 rounded-lg border border-slate-300 bg-white px-2 py-2.5 text-right tabular-nums"
                        inputMode="numeric"
                        aria-label={t("sessionEdit.hours")}
                        data-field="hours"
                        value={line.hours}
                        onChange={(event) => update(line.key, { hours: digitsOnly(event.target.value) })}
                        onBlur={() => recalculate(line.key)}
                      />
                      <span className="text-sm text-slate-500">h</span>
                      <input
                        className="w-16 rounded-lg border border-slate-300 bg-white px-2 py-2.5 text-right tabular-nums"
                        inputMode="numeric"
                        aria-label={t("sessionEdit.minutes")}
                        data-field="minutes"
                        value={line.minutes}
                        onChange={(event) => update(line.key, { minutes: digitsOnly(event.target.value) })}
                        onBlur={() => recalculate(line.key)}
                      />
                      <span className="text-sm text-slate-500">min</span>
                    </div>
                  </div>
                  <TextField
                    label={`${t("sessionEdit.amount")} (${currency})`}
                    inputMode="decimal"
                    className="text-right tabular-nums"
                    data-field="amount"
                    aria-invalid={parseMoney(line.amount) === undefined}
                    value={line.amount}
                    onChange={(event) => update(line.key, { amount: event.target.value })}
                  />
                </div>
                <div className="mt-2 flex flex-wrap items-center gap-3 text-sm text-slate-600">
                  {pricing ? (
                    <span data-line-rate>
                      {pricing.pricing === "flat"
                        ? t("sessionEdit.rateFlat", { rate: money(pricing.rate) })
                        : t("sessionEdit.rateHourly", { rate: money(pricing.rate) })}
                    </span>
                  ) : null}
                  {suggested !== null && parseMoney(line.amount) !== suggested ? (
                    <Button
                      variant="ghost"
                      className="px-2 py-1 text-sm"
                      data-action="recalculate"
                      onClick={() => recalculate(line.key)}
                    >
                      {t("sessionEdit.recalculate", { amount: money(suggested) })}
                    </Button>
                  ) : null}
                  {lines.length > 1 ? (
                    <Button
                      variant="ghost"
                      className="ml-auto px-2 py-1 text-sm"
                      data-action="remove-line"
                      onClick={() => setLines((all) => all.filter((l) => l.key !== line.key))}
                    >
                      {t("sessionEdit.removeType")}
                    </Button>
                  ) : null}
                </div>
              </div>
            );
          })}
          <div className="flex flex-wrap items-center justify-between gap-3">
            <Button variant="secondary" data-action="add-line" disabled={!canAdd} onClick={addLine}>
              <Plus className="size-4" aria-hidden="true" />
              {t("sessionEdit.addType")}
            </Button>
            {lines.length > 1 ? (
              <span className="font-medium tabular-nums" data-edit-total>
                {t("sessionEdit.total", { time: formatMinutes(totalMinutes), amount: money(totalCents) })}
              </span>
            ) : null}
          </div>

          <TextArea
            label={t("sessionEdit.summary")}
            rows={3}
            data-field="summary"
            value={summary}
            onChange={(event) => setSummary(event.target.value)}
          />
          <TextField
            label={t("sessionEdit.reason")}
            placeholder={t("sessionEdit.reasonHint")}
            data-field="reason"
            value={reason}
            onChange={(event) => setReason(event.target.value)}
          />
          {error ? (
            <div data-edit-error>
              <Alert kind="error">{say(error)}</Alert>
            </div>
          ) : null}
          <div className="flex justify-end gap-2">
            <Button variant="ghost" data-action="cancel" onClick={requestClose}>
              {t("common.cancel")}
            </Button>
            <Button data-action="save-session-edit" disabled={saving} onClick={() => void save()}>
              {t("common.save")}
            </Button>
          </div>
        </div>

        <hr className="my-6 border-slate-200" />
        <h3 className="mb-2 font-semibold text-brand-900">{t("sessionEdit.changeLog")}</h3>
        <ChangeLog revisions={revisions} currency={currency} />
      </div>
      {prompt}
    </Modal>
  );
}
