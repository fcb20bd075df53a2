// The token form's state: the hint of the token kept (never the token), the text typed, and
// the save or removal with the check of the service that follows a save.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { researchApi } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { useLoad } from "../kit";

type Status = { kind: "success" | "error"; text: string } | null;

export function useTokenForm(onSaved?: (hasToken: boolean) => void) {
  const { t } = useTranslation();
  const errorText = useErrorText();
  const [hint, setHint] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [status, setStatus] = useState<Status>(null);
  const [refresh, setRefresh] = useState(0);
  const [busy, setBusy] = useState(false);

  useLoad(
    () => researchApi.settings(),
    (answer) => setHint(answer.token_hint ?? null),
    null,
    [],
  );

  const save = async (value: string | null) => {
    setStatus(null);
    setBusy(true);
    try {
      await researchApi.saveToken(value);
      const settings = await researchApi.settings();
      setHint(settings.token_hint ?? null);
      setText("");
      if (settings.has_token) {
        await researchApi.usage();
        setStatus({ kind: "success", text: t("research.tokenOk") });
        setRefresh((n) => n + 1);
      } else {
        setStatus({ kind: "success", text: t("research.tokenRemoved") });
      }
      onSaved?.(settings.has_token);
    } catch (error) {
      setStatus({ kind: "error", text: errorText(error) });
    } finally {
      setBusy(false);
    }
  };

  const type = (value: string) => {
    setText(value);
    setStatus(null);
  };
  const fail = (message: string) => setStatus({ kind: "error", text: message });
  const checkConnection = () => {
    setStatus(null);
    setRefresh((n) => n + 1);
  };

  return { hint, text, type, status, fail, refresh, busy, save, checkConnection };
}
