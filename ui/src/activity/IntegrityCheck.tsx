import { useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { Alert, Button } from "../kit";
import { integrityOutcome, type IntegrityResult, type LogCheck } from "./labels";

export interface IntegrityCheckViewProps {
  /** The last verification, absent until the first one answers. */
  result: IntegrityResult | null;
  onVerify: () => void;
}

/** The verify button and, once there is one, the outcome of the last verification. */
export function IntegrityCheckView({ result, onVerify }: IntegrityCheckViewProps) {
  const { t } = useTranslation();
  const errorText = useErrorText();
  const outcome = result === null ? null : integrityOutcome(result, t, errorText);
  return (
    <div className="flex flex-wrap items-center gap-3">
      <Button variant="secondary" onClick={onVerify}>
        {t("integrity.verify")}
      </Button>
      {outcome ? <Alert kind={outcome.kind}>{outcome.text}</Alert> : null}
    </div>
  );
}

export interface IntegrityCheckProps {
  /** Runs the verification; the call layer's `verify_log` unless a test passes its own. */
  verify?: () => Promise<LogCheck>;
}

/**
 * Verifies the whole activity log on demand. The button is never disabled: pressing it again
 * starts another verification, and the outcome on screen stays until a new one replaces it.
 */
export function IntegrityCheck({ verify = archivesApi.verifyLog }: IntegrityCheckProps) {
  const [result, setResult] = useState<IntegrityResult | null>(null);
  const onVerify = () => {
    verify().then(
      (answer) => setResult({ answer }),
      (failure: unknown) => setResult({ failure }),
    );
  };
  return <IntegrityCheckView result={result} onVerify={onVerify} />;
}
