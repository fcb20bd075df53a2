// First run: language, the lawyer's profile, the password, then the recovery key, shown once.

import { useTranslation } from "react-i18next";
import type { UnlockAnswer } from "../api";
import { RestoreDialog } from "../backup/restoreSlot";
import { CentredLayout } from "../kit";
import { LanguageStep, PasswordStep, ProfileStep, RecoveryStep } from "./SetupSteps";
import { useSetupWizard } from "./useSetupWizard";

export const SETUP_STEPS = 4;

export interface SetupWizardProps {
  /** Where the data folder goes: nothing is there until the setup (or a restore) makes it. */
  dataDir: string;
  /** Setup finished and the user confirmed that the recovery key is kept. */
  onDone: () => void;
  /** A backup was restored instead of setting up; `keptPath` is where any earlier data was kept. */
  onRestored: (result: UnlockAnswer, keptPath: string | null) => void;
}

export function SetupWizard({ dataDir, onDone, onRestored }: SetupWizardProps) {
  const { t } = useTranslation();
  const w = useSetupWizard(onDone);

  return (
    <CentredLayout wide={w.step === 3}>
      <p className="mb-4 text-sm font-medium text-slate-500" data-setup-progress="">
        {t("setup.stepOf", { current: w.step + 1, total: SETUP_STEPS })}
      </p>
      {w.step === 0 ? (
        <LanguageStep w={w} dataDir={dataDir} />
      ) : w.step === 1 ? (
        <ProfileStep w={w} />
      ) : w.step === 2 ? (
        <PasswordStep w={w} />
      ) : (
        <RecoveryStep w={w} />
      )}
      {w.restoreOpen && RestoreDialog ? (
        <RestoreDialog
          hasData={false}
          onCancel={() => w.setRestoreOpen(false)}
          onRestored={(result, keptPath) => {
            w.setRestoreOpen(false);
            onRestored(result, keptPath);
          }}
          onLocked={onDone}
        />
      ) : null}
    </CentredLayout>
  );
}
