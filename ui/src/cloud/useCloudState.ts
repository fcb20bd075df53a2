// The cloud status as the backend last told it: one answer of `state` at mount, then every
// "cloud-backup" event, and the answers of the calls that change it. Each instance listens on
// its own.

import { useCallback, useEffect, useState } from "react";
import { cloudApi, cloudBackupEvent, listen, type CloudStatus } from "../api";

/**
 * The newer of two statuses. The answers of calls and the events reach the window by different
 * ways: an answer built before a transfer's last event may come after it, and would otherwise
 * show the transfer running (or never synced) for good. A status without a number is taken.
 */
export function newerStatus(shown: CloudStatus | null, next: CloudStatus): CloudStatus {
  if (shown?.serial === undefined || next.serial === undefined) return next;
  return next.serial < shown.serial ? shown : next;
}

export function useCloudState(): [CloudStatus | null, (next: CloudStatus) => void] {
  const [status, setShown] = useState<CloudStatus | null>(null);
  const setStatus = useCallback((next: CloudStatus) => setShown((shown) => newerStatus(shown, next)), []);
  useEffect(() => {
    let live = true;
    const stop = listen<CloudStatus>(cloudBackupEvent, (payload) => {
      if (live) setStatus(payload);
    });
    cloudApi.state().then(
      (answer) => {
        if (live) setStatus(answer);
      },
      () => {
        // the status stays unknown until an event comes
      },
    );
    return () => {
      live = false;
      stop();
    };
  }, [setStatus]);
  return [status, setStatus];
}
