import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { appApi, type LockPolicy } from "../api";
import { Alert, Button, TextField, type Message, failed, said, useSay, useLoad } from "../kit";
import { useUnsavedWork } from "../frame/heldWork";
import { lockOptionKey, lockOptionKeys, lockPolicyFromKey, minutesOfKey } from "./lockOptions";

export interface LockPolicyFormProps {
  /** The policy of the last status the frame read. */
  initial: LockPolicy;
}

/** When the program asks for the password again; a change is confirmed with the password. */
export function LockPolicyForm({ initial }: LockPolicyFormProps) {
  const { t } = useTranslation();
  const say = useSay();
  const [saved, setSaved] = useState(() => lockOptionKey(initial));
  const [selected, setSelected] = useState(() => lockOptionKey(initial));
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  // Another choice, or the password typed to confirm it, not saved: every way out asks first. A
  // window that can save no more shows the choice (never the password).
  useUnsavedWork(selected !== saved || password !== "", {
    typed: () => (selected !== saved ? [{ place: said("takenFolder.lockPolicy"), text: label(selected) }] : []),
  });

  // The policy may have changed since the frame read the status: ask once more.
  useLoad(
    () => appApi.status(),
    (status) => {
      const key = lockOptionKey(status.lock);
      setSaved(key);
      setSelected(key);
    },
    null,
    [],
  );

  const label = (key: string) => {
    const minutes = minutesOfKey(key);
    if (minutes === null) return t(key === "never" ? "lockout.never" : "lockout.always");
    return minutes < 60
      ? t("lockout.afterMinutes", { count: minutes })
      : t("lockout.afterHours", { count: minutes / 60 });
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || password === "" || selected === saved) return;
    setBusy(true);
    setMessage(null);
    try {
      const answer = await appApi.setLockPolicy(lockPolicyFromKey(selected), password);
      setSaved(lockOptionKey(answer));
      setPassword("");
      setMessage({ kind: "success", text: said("common.saved") });
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <form noValidate onSubmit={(event) => void save(event)} data-settings-form="lock-policy">
      <p className="mb-3 text-sm text-slate-600">{t("lockout.hint")}</p>
      <div role="radiogroup" aria-label={t("lockout.title")} className="grid gap-2 sm:grid-cols-2">
        {lockOptionKeys.map((key) => {
          const isSelected = key === selected;
          return (
            <label
              key={key}
              className={[
                "flex cursor-pointer items-center gap-2 rounded-lg border px-3 py-2 text-sm",
                isSelected ? "border-brand-500 bg-brand-50 text-brand-900" : "border-slate-200 hover:bg-slate-50",
              ].join(" ")}
            >
              <input
                type="radio"
                name="lock-policy"
                value={key}
                data-lock-option={key}
                className="accent-brand-700"
                checked={isSelected}
                onChange={() => {
                  setSelected(key);
                  setMessage(null);
                }}
              />
              <span>
                {label(key)}
                {key === saved ? (
                  <span className="ml-1 text-xs text-slate-600">({t("lockout.current")})</span>
                ) : null}
              </span>
            </label>
          );
        })}
      </div>
      {selected === "never" ? (
        <div className="mt-3">
          <Alert kind="info">{t("lockout.neverWarning")}</Alert>
        </div>
      ) : null}
      {selected !== saved ? (
        <div className="mt-4 flex flex-wrap items-end gap-3">
          <div className="min-w-64 flex-1">
            <TextField
              id="lock-password"
              name="lock-password"
              type="password"
              autoComplete="current-password"
              label={t("lockout.confirmPassword")}
              value={password}
              onChange={(event) => setPassword(event.target.value)}
            />
          </div>
          <Button type="submit" disabled={password === "" || busy}>
            {t("common.save")}
          </Button>
        </div>
      ) : null}
      {message ? (
        <div className="mt-3">
          <Alert kind={message.kind}>{say(message.text)}</Alert>
        </div>
      ) : null}
    </form>
  );
}
