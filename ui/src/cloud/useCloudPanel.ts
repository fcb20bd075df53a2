// The cloud panel's state: the status as the backend tells it, the account's list of backups
// (read while an account is linked, and again when a transfer ends or a backup is deleted), the
// delete being confirmed, and the calls the panel makes.

import { useEffect, useRef, useState } from "react";
import { cloudApi, type CloudBackups, type CloudStatus } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { useLoad } from "../kit";
import { cloudWords } from "./failureWords";
import { useCloudState } from "./useCloudState";

function isCloudStatus(value: unknown): value is CloudStatus {
  return typeof value === "object" && value !== null && "activated" in value;
}

export function useCloudPanel() {
  const errorText = useErrorText();
  const [status, setStatus] = useCloudState();
  const [list, setList] = useState<CloudBackups | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);

  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // Without a linked account there is no list to ask for.
  const linked = status?.activated === true;
  const [listAsked, setListAsked] = useState(0);
  const reloadList = () => setListAsked((n) => n + 1);
  useLoad(
    () => {
      if (linked) return cloudApi.list();
      setList(null);
      return null;
    },
    (answer) => {
      setList(answer);
      setError(null);
    },
    (failure) => setError(errorText(failure, cloudWords)),
    [linked, listAsked],
  );

  // A transfer that ends may have changed the list.
  const wasBusy = useRef(false);
  const busy = status?.busy ?? null;
  useEffect(() => {
    const now = busy !== null;
    if (wasBusy.current && !now && linked) reloadList();
    wasBusy.current = now;
  }, [busy, linked]);

  const run = async (call: () => Promise<unknown>): Promise<boolean> => {
    setError(null);
    try {
      const answer = await call();
      if (live.current && isCloudStatus(answer)) setStatus(answer);
      return true;
    } catch (failure) {
      if (live.current) setError(errorText(failure, cloudWords));
      return false;
    }
  };

  const remove = async (id: string) => {
    if (await run(() => cloudApi.remove(id))) {
      setConfirming(null);
      reloadList();
    }
  };

  return { status, linked, busy, list, error, confirming, setConfirming, run, remove };
}
