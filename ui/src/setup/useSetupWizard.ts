// The first run's state: the step shown, the profile and password as typed, the recovery key
// the setup answered (held only until the lawyer confirms it is kept), and the restore offered
// instead of a setup.

import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { appApi, type ProfileInput } from "../api";
import { isEnglish, type Language } from "../i18n";
import { applyLanguage, clearError, failed, useFocusInvalid, type FieldErrors, type Said } from "../kit";
import { fieldErrors, passwordSchema, profileSchema } from "../kit/schemas";

const emptyProfile: ProfileInput = { full_name: "", email: "", firm_name: "", bar_number: "" };

export function useSetupWizard(onDone: () => void) {
  const { i18n } = useTranslation();
  const [step, setStep] = useState(0);
  const [profile, setProfile] = useState<ProfileInput>(emptyProfile);
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [errors, setErrors] = useState<FieldErrors>({});
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Said | null>(null);
  const [recoveryKey, setRecoveryKey] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [confirmed, setConfirmed] = useState(false);
  const [restoreOpen, setRestoreOpen] = useState(false);
  const focusInvalid = useFocusInvalid();

  const goTo = (next: number) => {
    setErrors({});
    setFailure(null);
    setStep(next);
  };

  const chooseLanguage = async (language: Language) => {
    await applyLanguage(i18n, language);
    goTo(1);
  };

  const submitProfile = (event: FormEvent) => {
    event.preventDefault();
    const found = fieldErrors(profileSchema, profile);
    setErrors(found ?? {});
    if (found) focusInvalid(event.currentTarget);
    else goTo(2);
  };

  const submitPassword = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const found = fieldErrors(passwordSchema, { password, confirm });
    setErrors(found ?? {});
    if (found) {
      focusInvalid(event.currentTarget);
      return;
    }
    setBusy(true);
    setFailure(null);
    try {
      const answer = await appApi.setup(profile, password, isEnglish(i18n.language) ? "en" : "es");
      setPassword("");
      setConfirm("");
      setRecoveryKey(answer.recovery_key);
      goTo(3);
    } catch (error) {
      setFailure(failed(error));
    } finally {
      setBusy(false);
    }
  };

  const copyKey = async () => {
    if (recoveryKey === null) return;
    try {
      await navigator.clipboard.writeText(recoveryKey);
      setCopied(true);
    } catch {
      // the clipboard refused: the button keeps its label
    }
  };

  const finish = () => {
    setRecoveryKey(null);
    onDone();
  };

  const editProfile = (name: keyof ProfileInput, value: string) => {
    setProfile((current) => ({ ...current, [name]: value }));
    setErrors(clearError(name));
  };
  const typePassword = (value: string) => {
    setPassword(value);
    setErrors(clearError("password"));
  };
  const typeConfirm = (value: string) => {
    setConfirm(value);
    setErrors(clearError("confirm"));
  };

  return {
    step,
    goTo,
    profile,
    editProfile,
    password,
    confirm,
    typePassword,
    typeConfirm,
    errors,
    busy,
    failure,
    recoveryKey,
    copied,
    confirmed,
    setConfirmed,
    restoreOpen,
    setRestoreOpen,
    chooseLanguage,
    submitProfile,
    submitPassword,
    copyKey,
    finish,
  };
}

export type SetupWizardState = ReturnType<typeof useSetupWizard>;
