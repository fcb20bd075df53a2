import { KeyRound, ShieldCheck } from "lucide-react";
import { useTranslation } from "react-i18next";
import { researchApi } from "../api";
import { Alert, Button } from "../kit";
import { UsageMeter } from "./UsageMeter";
import { useTokenForm } from "./useTokenForm";

export type { Usage, UsageRow } from "../api";
export { UsageMeter, windowClass, type UsageMeterProps } from "./UsageMeter";

export interface TokenFormProps {
  /** The kept token changed: saved or removed here, or so by another computer and merged. */
  onSaved?: (hasToken: boolean) => void;
  compact?: boolean;
}

/** Pasting, replacing and removing the lawyer's own service token. The token itself is never shown. */
export function CourtListenerTokenForm({ onSaved, compact = false }: TokenFormProps) {
  const { t } = useTranslation();
  const form = useTokenForm(onSaved);
  const { hint, refused, text, status, busy } = form;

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
          if (text.trim() !== "") void form.save(text);
        }}
      >
        <label className="flex min-w-64 flex-1 flex-col gap-1 text-sm font-medium text-slate-700">
          <span className={`inline-flex items-center gap-1 ${refused ? "text-red-700" : ""}`} data-token-refused={refused || undefined}>
            <KeyRound className="size-4" aria-hidden="true" />
            {hint === null ? t("research.token") : t(refused ? "research.tokenSavedRefused" : "research.tokenSaved", { hint })}
          </span>
          <input
            type="password"
            name="research-token"
            autoComplete="off"
            spellCheck={false}
            className="rounded-lg border border-slate-300 px-3 py-2 font-mono"
            value={text}
            onChange={(event) => form.type(event.target.value)}
          />
        </label>
        <Button type="submit" busy={busy} disabled={!busy && text.trim() === ""} data-action="save-token">
          {t("common.save")}
        </Button>
        {hint !== null ? (
          <Button variant="secondary" disabled={busy} data-action="remove-token" onClick={() => void form.save(null)}>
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
          <UsageMeter refreshKey={form.refresh} onLoad={form.accepted} onFailure={form.fail} />
          <Button variant="secondary" data-action="check-connection" onClick={form.checkConnection}>
            {t("research.checkConnection")}
          </Button>
        </>
      ) : null}
      <p className="text-xs text-slate-500">{t("research.limitsNote")}</p>
    </div>
  );
}
