// Changes only the amount charged for each line of a closed session, with a reason; the rate
// of each line gives the suggested amount. Opened from a session row of the reports screen.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi } from "../api";
import type { Figure } from "../api/types";
import { figureNumber, figureText, formatDateTime, formatMinutes, formatMoney, parseMoney } from "../format";
import { useDiscardGuard } from "../frame/discardGuard";
import { Modal } from "../frame/Modal";
import { Alert, Button, TextField, failed, said, useSay, type Said, useLoad } from "../kit";
import { centsText, linePrice, sessionCurrency, typeNameIn } from "./billing";
import { ChangeLog } from "./ChangeLog";
import type { Session, SessionRevision } from "./types";

export interface AmountEditDialogProps {
  sessionId: string;
  archiveId: string;
  /** The client's name, shown above the table. */
  clientName: string;
  onClose: () => void;
  onSaved: () => void;
}

export function AmountEditDialog({ sessionId, archiveId, clientName, onClose, onSaved }: AmountEditDialogProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const language = i18n.language;
  const [session, setSession] = useState<Session | null>(null);
  const [amounts, setAmounts] = useState<string[]>([]);
  const [revisions, setRevisions] = useState<SessionRevision[]>([]);
  const [reason, setReason] = useState("");
  const [error, setError] = useState<Said | null>(null);
  const [saving, setSaving] = useState(false);
  // The amounts arrive after the dialog opened on its only field then, the reason: the first
  // amount is what the lawyer came to change, so focus goes there once, unless typing started.
  const firstAmount = useRef<HTMLInputElement>(null);
  const amountFocused = useRef(false);
  useEffect(() => {
    const input = firstAmount.current;
    if (!input || amountFocused.current) return;
    amountFocused.current = true;
    if (reason === "") input.focus();
  });

  // Asked once per session; the error text is that of the render that asked.
  useLoad(
    () => Promise.all([archivesApi.listSessions(archiveId), archivesApi.sessionRevisions(sessionId)]),
    ([sessions, revisionList]) => {
      const found = Array.isArray(sessions)
        ? (sessions.find((s) => s.id === sessionId) ?? null)
        : null;
      setSession(found);
      setAmounts(found ? found.lines.map((line) => centsText(line.amount_cents)) : []);
      setRevisions(Array.isArray(revisionList) ? revisionList : []);
    },
    (failure) => setError(failed(failure)),
    [archiveId, sessionId],
  );

  const currency = session ? sessionCurrency(session) : "USD";
  const money = (cents: Figure) => figureText(cents, language, (n) => formatMoney(n, currency, language));
  const lines = session?.lines ?? [];
  const byRate = lines.map((line) =>
    linePrice(line.pricing, figureNumber(line.rate_cents) ?? 0, figureNumber(line.billed_minutes) ?? 0),
  );
  const totalByRate = byRate.reduce((sum, cents) => sum + cents, 0);
  const totalCharged = amounts.reduce((sum, text) => sum + (parseMoney(text) ?? 0), 0);
  const changed = reason.trim() !== "" || amounts.some((text, index) => text !== centsText(lines[index]?.amount_cents ?? 0));
  const { requestClose, prompt } = useDiscardGuard(changed, onClose);

  const save = async () => {
    const parsed = amounts.map(parseMoney);
    if (!session || parsed.some((cents) => cents === undefined)) {
      setError(said("sessionEdit.invalid"));
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await archivesApi.setSessionAmounts(
        sessionId,
        parsed.map((cents) => cents ?? 0),
        reason.trim() === "" ? null : reason.trim(),
      );
      onSaved();
    } catch (failure) {
      setError(failed(failure));
      setSaving(false);
    }
  };

  const setAmount = (index: number, text: string) =>
    setAmounts((all) => all.map((value, i) => (i === index ? text : value)));

  const cell = "px-2 py-2 align-top";
  return (
    <Modal wide onClose={saving ? undefined : requestClose}>
      <div data-amount-dialog={sessionId}>
        <h2 className="text-xl font-semibold text-brand-900">{t("amountEdit.title")}</h2>
        {session ? (
          <p className="mt-1 text-sm text-slate-600">
            {clientName} · {formatDateTime(session.opened_at, language)}
          </p>
        ) : null}
        <p className="mt-2 text-sm text-slate-600">{t("amountEdit.hint")}</p>

        {session ? (
          <div className="mt-4 overflow-x-auto">
            <table className="w-full text-sm" data-amount-table>
              <thead>
                <tr className="border-b border-slate-200 text-left text-slate-600">
                  <th className={cell}>{t("history.type")}</th>
                  <th className={cell}>{t("sessionEdit.time")}</th>
                  <th className={`${cell} text-right`}>{t("amountEdit.byRate")}</th>
                  <th className={`${cell} text-right`}>
                    {t("amountEdit.charged")} ({currency})
                  </th>
                </tr>
              </thead>
              <tbody>
                {lines.map((line, index) => {
                  const name = typeNameIn(line, language);
                  const text = amounts[index] ?? "";
                  const readable = parseMoney(text);
                  return (
                    <tr key={index} className="border-b border-slate-100" data-amount-line={index}>
                      <td className={cell}>{name}</td>
                      <td className={cell}>
                        <div>{figureText(line.billed_minutes, language, formatMinutes)}</div>
                        <div className="text-xs text-slate-500">
                          {line.pricing === "flat" ? t("rates.flat") : `${money(line.rate_cents)}/h`}
                        </div>
                      </td>
                      <td className={`${cell} text-right tabular-nums`}>
                        <div>{money(byRate[index])}</div>
                        {readable !== byRate[index] ? (
                          <button
                            type="button"
                            className="cursor-pointer text-xs text-brand-700 underline disabled:cursor-not-allowed"
                            data-action="use-rate"
                            disabled={saving}
                            onClick={() => setAmount(index, centsText(byRate[index]))}
                          >
                            {t("amountEdit.useRate")}
                          </button>
                        ) : null}
                      </td>
                      <td className={`${cell} text-right`}>
                        <input
                          className={[
                            "w-32 rounded-lg border bg-white px-2 py-1.5 text-right tabular-nums",
                            readable === undefined ? "border-red-500" : "border-slate-300",
                          ].join(" ")}
                          inputMode="decimal"
                          aria-label={`${t("amountEdit.charged")}: ${name}`}
                          aria-invalid={readable === undefined}
                          data-field="charged"
                          ref={index === 0 ? firstAmount : undefined}
                          value={text}
                          onChange={(event) => setAmount(index, event.target.value)}
                        />
                      </td>
                    </tr>
                  );
                })}
              </tbody>
              <tfoot>
                <tr className="font-semibold" data-amount-total>
                  <td className={cell} colSpan={2}>
                    {t("history.total")}
                  </td>
                  <td className={`${cell} text-right tabular-nums`}>{money(totalByRate)}</td>
                  <td className={`${cell} text-right tabular-nums`}>{money(totalCharged)}</td>
                </tr>
              </tfoot>
            </table>
          </div>
        ) : null}

        <div className="mt-4 space-y-3">
          <TextField
            label={t("sessionEdit.reason")}
            placeholder={t("amountEdit.reasonHint")}
            data-field="reason"
            value={reason}
            onChange={(event) => setReason(event.target.value)}
            onKeyDown={(event) => {
              // Enter in the reason saves, as the save button does.
              if (event.key !== "Enter") return;
              event.preventDefault();
              if (!saving && session) void save();
            }}
          />
          {error ? (
            <div data-amount-error>
              <Alert kind="error">{say(error)}</Alert>
            </div>
          ) : null}
          <div className="flex justify-end gap-2">
            <Button variant="ghost" data-action="cancel" disabled={saving} onClick={requestClose}>
              {t("common.cancel")}
            </Button>
            <Button data-action="save-amounts" disabled={saving || !session} onClick={() => void save()}>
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
