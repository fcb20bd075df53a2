// The question a close of the window asks while exports still write files the lawyer chose:
// wait for them (the window closes once the last is written), stop them (nothing of theirs is
// left, an older file of the same name stays as it was) or keep working. It follows the list
// the backend tells, with the count of a folder export of clients as it goes, and goes on with
// the close as soon as nothing runs any more.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesExportProgressEvent, exportsApi, exportsRunningEvent, listen, type RunningExport } from "../api";
import { exportProgressOf, type ExportProgress } from "../archives/exportProgress";
import { Modal } from "../frame/Modal";
import { Button } from "../kit";

export interface ExportsClosingDialogProps {
  /** The exports running when the close was asked for. */
  running: RunningExport[];
  /** Nothing runs any more: the close goes on. */
  onDone: () => void;
  /** The close is given up; the exports go on. */
  onKeepWorking: () => void;
}

type Mode = "asking" | "waiting" | "stopping";

/** The exports running now; a failure to ask counts as none, so that a close is never held by it. */
export async function runningExports(): Promise<RunningExport[]> {
  try {
    const running = await exportsApi.running();
    return Array.isArray(running) ? running : [];
  } catch {
    return [];
  }
}

export function ExportsClosingDialog({ running: first, onDone, onKeepWorking }: ExportsClosingDialogProps) {
  const { t } = useTranslation();
  const [running, setRunning] = useState(first);
  const [mode, setMode] = useState<Mode>("asking");
  // The count of a folder export of clients, which the screen behind the dialog shows too.
  const [progress, setProgress] = useState<ExportProgress | null>(null);
  const done = useRef(onDone);
  done.current = onDone;
  const ended = useRef(false);

  // The list as the backend tells it from now on; asked once more after listening, so that an
  // export that ended in between is not waited for.
  useEffect(() => {
    let live = true;
    const stop = listen<RunningExport[]>(exportsRunningEvent, (payload) => {
      if (live && Array.isArray(payload)) setRunning(payload);
    });
    void runningExports().then((now) => {
      if (live) setRunning(now);
    });
    const stopProgress = listen<unknown>(archivesExportProgressEvent, (payload) => {
      const now = exportProgressOf(payload);
      if (live && now) setProgress(now);
    });
    return () => {
      live = false;
      stop();
      stopProgress();
    };
  }, []);

  useEffect(() => {
    if (running.length > 0 || ended.current) return;
    ended.current = true;
    done.current();
  }, [running]);

  const stopThem = () => {
    setMode("stopping");
    // A stop that cannot be asked leaves the dialog waiting, as if the lawyer had chosen to.
    exportsApi.stop().catch(() => setMode("waiting"));
  };

  const title = mode === "asking" ? "exportsClosing.title" : mode === "waiting" ? "exportsClosing.waitingTitle" : "exportsClosing.stoppingTitle";
  return (
    // Escape on the question keeps working, as its button does; once waiting or stopping, the
    // close goes on.
    <Modal onClose={mode === "asking" ? onKeepWorking : undefined}>
      <div className="space-y-4" data-exports-closing={mode}>
        <h2 className="text-lg font-semibold text-brand-900">{t(title)}</h2>
        <p className="text-sm text-slate-600">
          {t(mode === "asking" ? "exportsClosing.hint" : mode === "waiting" ? "exportsClosing.waitingHint" : "exportsClosing.stoppingHint")}
        </p>
        <ul className="space-y-1 text-sm" aria-label={t("exportsClosing.files")}>
          {running.map((entry, index) => (
            <li key={`${index}:${entry.path}`} data-export-name={entry.name} title={entry.path}>
              <span className="font-medium text-slate-900">{entry.name}</span>
              <span className="block truncate text-xs text-slate-500">{entry.path}</span>
            </li>
          ))}
        </ul>
        {progress && mode !== "stopping" ? (
          <p className="text-sm tabular-nums text-slate-700" role="status" data-export-progress>
            {t("clientExport.progress", { ...progress })}
          </p>
        ) : null}
        <div className="flex flex-wrap justify-end gap-2">
          {mode === "asking" ? (
            <Button variant="ghost" onClick={onKeepWorking}>
              {t("exportsClosing.keepWorking")}
            </Button>
          ) : null}
          {mode !== "stopping" ? (
            <Button variant={mode === "asking" ? "secondary" : "primary"} onClick={stopThem}>
              {t("exportsClosing.stop")}
            </Button>
          ) : null}
          {mode === "asking" ? (
            <Button onClick={() => setMode("waiting")}>{t("exportsClosing.wait")}</Button>
          ) : null}
        </div>
      </div>
    </Modal>
  );
}
