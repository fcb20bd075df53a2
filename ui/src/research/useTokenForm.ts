// The token form's state: the hint of the token kept (never the token), whether the service
// refused it, the text typed, and the save or removal with the check of the service that
// follows a save. A token saved or removed on another computer reaches the form with the
// merge: it shows the kept token's hint, checked anew, and keeps a token typed and not saved.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { isCommandError, researchApi } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { noTextsShown, useUnsavedWork } from "../frame/heldWork";
import { useOnMerged } from "../frame/merged";
import { useLoad } from "../kit";

type Status = { kind: "success" | "error"; text: string } | null;

// The lawyer is in the token's own form: a refusal says what to do here, not where to go.
const wordedHere = { source_auth: "research.tokenRefused" } as const;

export function useTokenForm(onSaved?: (hasToken: boolean) => void) {
  const { t } = useTranslation();
  const errorText = useErrorText();
  const [hint, setHint] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [status, setStatus] = useState<Status>(null);
  const [refresh, setRefresh] = useState(0);
  const [busy, setBusy] = useState(false);
  const [refused, setRefused] = useState(false);
  // A token typed and not saved: every way out of the screen asks first. It is a secret: no
  // screen shows it.
  useUnsavedWork(text !== "", { typed: noTextsShown });

  const reread = useLoad(
    (_signal, again) => researchApi.settings().then((answer) => ({ answer, again })),
    ({ answer, again }) => {
      const kept = answer.token_hint ?? null;
      if (!again) {
        setHint(kept);
        return;
      }
      if (kept === hint) return;
      // Another token than the one this form spoke of: what was said of that one no longer holds.
      setHint(kept);
      setRefused(false);
      setStatus(null);
      if (answer.has_token) setRefresh((n) => n + 1);
      onSaved?.(answer.has_token);
    },
    null,
    [],
  );
  useOnMerged(() => void reread());

  const save = async (value: string | null) => {
    setStatus(null);
    setBusy(true);
    try {
      await researchApi.saveToken(value);
      const settings = await researchApi.settings();
      setHint(settings.token_hint ?? null);
      setText("");
      setRefused(false);
      if (settings.has_token) {
        await researchApi.usage();
        setStatus({ kind: "success", text: t("research.tokenOk") });
        setRefresh((n) => n + 1);
      } else {
        setStatus({ kind: "success", text: t("research.tokenRemoved") });
      }
      onSaved?.(settings.has_token);
    } catch (error) {
      fail(error);
    } finally {
      setBusy(false);
    }
  };

  const type = (value: string) => {
    setText(value);
    setStatus(null);
  };
  // The check of the service failed: a refusal marks the saved token as refused.
  function fail(error: unknown) {
    if (isCommandError(error) && error.code === "source_auth") setRefused(true);
    setStatus({ kind: "error", text: errorText(error, wordedHere) });
  }
  const accepted = () => setRefused(false);
  const checkConnection = () => {
    setStatus(null);
    setRefresh((n) => n + 1);
  };

  return { hint, refused, text, type, status, fail, accepted, refresh, busy, save, checkConnection };
}
