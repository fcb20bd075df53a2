// The amount correction dialog's state: the session and its change log as read, the amounts
// and reason as typed, what the rates suggest, and the save.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi } from "../api";
import { figureNumber, formatDateTime, parseMoney } from "../format";
import { useDiscardGuard } from "../frame/discardGuard";
import { failed, fieldLines, said, useLoad, type Said } from "../kit";
import { centsText, linePrice } from "./billing";
import type { Session, SessionRevision } from "./types";

export function useAmountEdit(sessionId: string, archiveId: string, onClose: () => void, onSaved: () => void) {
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
      const found = sessions.find((s) => s.id === sessionId) ?? null;
      setSession(found);
      setAmounts(found ? found.lines.map((line) => centsText(line.amount_cents)) : []);
      setRevisions(revisionList);
    },
    (failure) => setError(failed(failure)),
    [archiveId, sessionId],
  );

  const lines = session?.lines ?? [];
  const byRate = lines.map((line) =>
    linePrice(line.pricing, figureNumber(line.rate_cents) ?? 0, figureNumber(line.billed_minutes) ?? 0),
  );
  const changed = reason.trim() !== "" || amounts.some((text, index) => text !== centsText(lines[index]?.amount_cents ?? 0));
  const { t, i18n } = useTranslation();
  // Should the data folder be opened elsewhere, the prices changed and the reason typed are shown
  // to be copied there.
  const { requestClose, prompt } = useDiscardGuard(changed, onClose, undefined, {
    typed: () =>
      session
        ? [
            {
              place: said("takenFolder.sessionEdit", { when: formatDateTime(session.opened_at, i18n.language) }),
              text: fieldLines([
                ...amounts.map((text, index): readonly [string, string] => {
                  const line = lines[index];
                  const name = i18n.language.startsWith("es") ? line?.revision_type_name_es : line?.revision_type_name_en;
                  const typedNow = text !== centsText(line?.amount_cents ?? 0);
                  return [name || t("sessionEdit.amount"), typedNow ? `${t("sessionEdit.amount")} ${text}` : ""];
                }),
                [t("sessionEdit.reason"), reason],
              ]),
            },
          ]
        : [],
  });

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

  return {
    session,
    lines,
    amounts,
    setAmount,
    byRate,
    totalByRate: byRate.reduce((sum, cents) => sum + cents, 0),
    totalCharged: amounts.reduce((sum, text) => sum + (parseMoney(text) ?? 0), 0),
    revisions,
    reason,
    setReason,
    error,
    saving,
    save,
    firstAmount,
    requestClose,
    prompt,
  };
}

export type AmountEdit = ReturnType<typeof useAmountEdit>;
