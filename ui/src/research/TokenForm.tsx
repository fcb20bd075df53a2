import { KeyRound, ShieldCheck } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { researchApi, type Usage } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { formatWait, localeTag } from "../format";
import { Alert, Button, useLoad } from "../kit";

export type { Usage, UsageRow } from "../api";

/** The message key of a usage window by its length. */
export function windowClass(seconds: number): "minute" | "hour" | "day" | "other" {
  if (seconds <= 60) return "minute";
  if (seconds <= 3600) return "hour";
  if (seconds <= 86400) return "day";
  return "other";
}

export interface UsageMeterProps {
  refreshKey?: number;
  onError?: (text: string) => void;
}

/** How many requests the service still allows in each of its windows. */
export function UsageMeter({ refreshKey = 0, onError }: UsageMeterProps) {
  const { t, i18n } = useTranslation();
  const errorText = useErrorText();
  const [usage, setUsage] = useState<Usage | null>(null);

  // onError is a fresh function on every render of the parent; only the key reloads.
  useLoad(
    () => researchApi.usage(),
    (answer) => setUsage(answer),
    (error) => onError?.(errorText(error)),
    [refreshKey],
  );

  // The service names the account's level in English: the levels the tables know read in the
  // interface's language, any other as the service wrote it.
  const membershipText = (level: string) => {
    const key = `research.membership.${level.trim().toLowerCase()}`;
    return /^[a-z_]+$/.test(level.trim().toLowerCase()) && i18n.exists(key) ? t(key) : level;
  };

  if (!usage || !Array.isArray(usage.rows) || usage.rows.length === 0) return null;
  const rows = [...usage.rows].sort((a, b) => a.window_seconds - b.window_seconds);
  const exhausted = rows.filter((row) => row.remaining <= 0);
  const resets = exhausted.map((row) => row.reset_at).filter((at): at is string => !!at).sort();
  const latest = resets.at(-1);
  const resetTime = latest
    ? new Date(latest).toLocaleTimeString(localeTag(i18n.language), { hour: "numeric", minute: "2-digit" })
    : "";
  return (
    <div
      className={`rounded-lg border p-2 text-sm ${exhausted.length > 0 ? "border-amber-300 bg-amber-50 text-amber-900" : "border-slate-200 text-slate-700"}`}
      data-usage-meter={exhausted.length > 0 ? "exhausted" : "ok"}
    >
      <p>
        {t("research.usageTitle")}
        {usage.membership ? ` (${membershipText(usage.membership)})` : ""}
        {": "}
        {rows
          .map((row) =>
            t(`research.usageLeft.${windowClass(row.window_seconds)}`, { remaining: row.remaining, limit: row.limit }),
          )
          .join(" · ")}
      </p>
      {exhausted.length > 0 ? <p data-usage-exhausted="">{t("research.usageExhausted", { time: resetTime })}</p> : null}
      {usage.paused_for !== null && usage.paused_for !== undefined ? (
        <p data-usage-paused="">{t("research.usagePaused", { time: formatWait(usage.paused_for) })}</p>
      ) : null}
    </div>
  );
}

export interface TokenFormProps {
  onSaved?: (hasToken: boolean) => void;
  compact?: boolean;
}

type Status = { kind: "success" | "error"; text: string } | null;

/** Pasting, replacing and removing the lawyer's own service token. The token itself is never shown. */
export function CourtListenerTokenForm({ onSaved, compact = false }: TokenFormProps) {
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

  const link = (target: "courtlistener_register" | "courtlistener_api_help", label: string) => (
    <button
      type="button"
      className="cursor-pointer text-brand-700 underline"
      data-link={target}
      onClick={() => void researchApi.openLink(target).catch(() => undefined)}
    >
      {label}
    </button>
  );

  return (
    <div className="space-y-3" data-token-form={compact ? "compact" : "full"}>
      {compact ? null : <p className="text-sm text-slate-700">{t("research.tokenIntro")}</p>}
      <ol className="list-decimal space-y-1 pl-5 text-sm text-slate-700">
        <li>
          {t("research.tokenStep1")} {link("courtlistener_register", "courtlistener.com")}
        </li>
        <li>
          {t("research.tokenStep2")} {link("courtlistener_api_help", t("research.tokenWhere"))}
        </li>
        <li>{t("research.tokenStep3")}</li>
      </ol>
      <form
        className="flex flex-wrap items-end gap-2"
        onSubmit={(event) => {
          event.preventDefault();
          if (text.trim() !== "") void save(text);
        }}
      >
        <label className="flex min-w-64 flex-1 flex-col gap-1 text-sm font-medium text-slate-700">
          <span className="inline-flex items-center gap-1">
            <KeyRound className="size-4" aria-hidden="true" />
            {hint !== null ? t("research.tokenSaved", { hint }) : t("research.token")}
          </span>
          <input
            type="password"
            name="research-token"
            autoComplete="off"
            spellCheck={false}
            className="rounded-lg border border-slate-300 px-3 py-2 font-mono"
            value={text}
            onChange={(event) => {
              setText(event.target.value);
              setStatus(null);
            }}
          />
        </label>
        <Button type="submit" busy={busy} disabled={!busy && text.trim() === ""} data-action="save-token">
          {t("common.save")}
        </Button>
        {hint !== null ? (
          <Button variant="secondary" disabled={busy} data-action="remove-token" onClick={() => void save(null)}>
            {t("research.removeToken")}
          </Button>
        ) : null}
      </form>
      <p className="inline-flex items-center gap-1 text-xs text-slate-500">
        <ShieldCheck className="size-4" aria-hidden="true" />
        {t("research.privacy")}
      </p>
      {status !== null ? (
        <div data-token-status={status.kind}>
          <Alert kind={status.kind}>{status.text}</Alert>
        </div>
      ) : null}
      {!compact && hint !== null ? (
        <>
          <UsageMeter refreshKey={refresh} onError={(message) => setStatus({ kind: "error", text: message })} />
          <Button
            variant="secondary"
            data-action="check-connection"
            onClick={() => {
              setStatus(null);
              setRefresh((n) => n + 1);
            }}
          >
            {t("research.checkConnection")}
          </Button>
        </>
      ) : null}
      <p className="text-xs text-slate-500">{t("research.limitsNote")}</p>
    </div>
  );
}
