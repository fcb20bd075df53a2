// The cloud status as the backend last told it: one answer of `state` at mount, then every
// "cloud-backup" event. Each instance listens on its own.

import { useEffect, useState, type Dispatch, type SetStateAction } from "react";
import { cloudApi, cloudBackupEvent, listen, type CloudStatus } from "../api";

export function useCloudState(): [CloudStatus | null, Dispatch<SetStateAction<CloudStatus | null>>] {
  const [status, setStatus] = useState<CloudStatus | null>(null);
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
  }, []);
  return [status, setStatus];
}
