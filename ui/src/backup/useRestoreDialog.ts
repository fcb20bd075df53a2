// The restore dialog's state: the backup held (chosen from a file, the cloud list, or the
// cloud backup the dialog was opened with), the password typed, the restore with its stop, and
// which way of closing fits what runs.

import { useEffect, useRef, useState, type FormEvent } from "react";
import { appApi, backupsApi, cloudApi, isCommandError, type UnlockAnswer } from "../api";
import { useCloudState } from "../cloud";
import { useDiscardGuard } from "../frame/discardGuard";
import { noTextsShown } from "../frame/heldWork";
import { failed, type Said } from "../kit";
import { giveUp, useHeldChoice } from "./useHeldChoice";

export interface RestoreInputs {
  cloudId?: string;
  onCancel: () => void;
  onRestored: (result: UnlockAnswer, keptPath: string | null) => void;
  onLocked?: () => void;
}

export function useRestoreDialog({ cloudId, onCancel, onRestored, onLocked }: RestoreInputs) {
  const { chosen, hold, spend, open } = useHeldChoice();
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  // A stop was asked of the running restore; its answer is awaited.
  const [stopping, setStopping] = useState(false);
  const stoppingRef = useRef(false);
  const [error, setError] = useState<Said | null>(null);
  // The cloud backup picker shows in place of the first screen.
  const [picking, setPicking] = useState(false);
  // A computer not linked to a cloud account has no cloud backups to offer: say so up front.
  const [cloudStatus] = useCloudState();
  const notLinked = cloudStatus !== null && cloudStatus.activated !== true;
  // The fetch of the cloud backup the dialog was opened with runs.
  const [fetchingCloud, setFetchingCloud] = useState(false);

  // Opened for a cloud backup: fetch it once per id.
  const fetchedId = useRef<string | null>(null);
  useEffect(() => {
    if (!cloudId || fetchedId.current === cloudId) return;
    fetchedId.current = cloudId;
    setError(null);
    setFetchingCloud(true);
    cloudApi.fetch(cloudId).then(
      (answer) => {
        hold(answer);
        if (open.current) setFetchingCloud(false);
      },
      (failure: unknown) => {
        if (!open.current) return;
        setFetchingCloud(false);
        setError(failed(failure));
      },
    );
  }, [cloudId, hold, open]);

  const cancelCloudFetch = () => {
    cloudApi.cancel().catch(() => {});
    onCancel();
  };

  const choose = async () => {
    setError(null);
    setBusy(true);
    try {
      const answer = await backupsApi.choose();
      if (answer) hold(answer);
    } catch (failure) {
      if (open.current) setError(failed(failure));
    } finally {
      if (open.current) setBusy(false);
    }
  };

  const restore = async (event: FormEvent) => {
    event.preventDefault();
    if (!chosen || password === "" || busy) return;
    setBusy(true);
    setError(null);
    let kept: string | null;
    try {
      kept = await backupsApi.restore(chosen.token, password);
    } catch (failure) {
      // Stopped as asked: the dialog goes, giving the choice up.
      if (stoppingRef.current && isCommandError(failure) && failure.code === "cancelled") {
        onCancel();
        return;
      }
      setError(failed(failure));
      setBusy(false);
      return;
    } finally {
      stoppingRef.current = false;
      if (open.current) setStopping(false);
    }
    spend();
    try {
      const result = await appApi.unlock(password);
      onRestored(result, kept);
    } catch (failure) {
      // The data was replaced and is locked; the choice is spent. Opening it is the unlock
      // screen's work now.
      if (onLocked) {
        onLocked();
        return;
      }
      setError(failed(failure));
      setBusy(false);
    }
  };

  // A check is stopped and the dialog closes; a restore is asked to stop and closes the dialog
  // only when it answers that it stopped.
  const stopRunning = () => {
    if (!chosen) {
      giveUp(null);
      onCancel();
      return;
    }
    if (stoppingRef.current) return;
    stoppingRef.current = true;
    setStopping(true);
    giveUp(null);
  };

  // A typed password asks before it is thrown away; no screen shows it.
  const { requestClose, prompt } = useDiscardGuard(password !== "", onCancel, undefined, { typed: noTextsShown });
  const close = fetchingCloud ? cancelCloudFetch : busy ? stopRunning : requestClose;
  const pickFromCloud = () => {
    setError(null);
    setPicking(true);
  };
  const cloudChosen = (answer: Parameters<typeof hold>[0]) => {
    setPicking(false);
    hold(answer);
  };

  return {
    summary: chosen?.summary,
    password,
    setPassword,
    busy,
    stopping,
    error,
    picking,
    stopPicking: () => setPicking(false),
    pickFromCloud,
    cloudChosen,
    notLinked,
    fetchingCloud,
    cancelCloudFetch,
    choose,
    restore,
    stopRunning,
    requestClose,
    prompt,
    close,
  };
}
