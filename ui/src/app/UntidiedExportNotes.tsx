// The frame's warnings about exports that an earlier run of Pendrel left cut short: one for each
// folder where such an export waits to be tidied (its drive not attached, or attached and refusing
// the change: write-protected), kept until the lawyer dismisses it or an unlock that can tidy it
// does. Each names what its exports left there, to look for on that drive, and lets the lawyer
// end the wait of one herself after a question (a drive formatted again, a share reached under
// another name: no unlock will ever find it). And one naming the files kept
// because the lawyer had changed them after the export was cut, kept until dismissed. What the
// backend found is asked for when the frame shows the data, and told again when the tidying that
// an unlock starts is over.

import { X } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { appApi, listen, untidiedExportsEvent, type UntidiedExportRecord, type UntidiedExports } from "../api";
import { Alert, Button, Modal } from "../kit";

/** How many kept files the warning names before it says how many more there are. */
export const keptFilesNamed = 3;

// Dismissed for the window's whole life: a lock and an unlock that find the same again do not
// bring back what the lawyer already put away.
const dismissed = new Set<string>();

export function forgetDismissedExportNotesForTests(): void {
  dismissed.clear();
}

function texts(value: unknown): string[] | null {
  return Array.isArray(value) && value.every((item) => typeof item === "string") ? value : null;
}

type Waits = "waiting" | "refused";

function recordsOf(value: unknown): UntidiedExportRecord[] | null {
  // Answers of a backend that tells no records have none to end.
  if (value === undefined) return [];
  if (!Array.isArray(value)) return null;
  const records = value.filter(
    (item): item is UntidiedExportRecord =>
      typeof item === "object" &&
      item !== null &&
      typeof item.id === "number" &&
      typeof item.folder === "string" &&
      typeof item.name === "string" &&
      (item.why === "waiting" || item.why === "refused"),
  );
  return records.length === value.length ? records : null;
}

// The findings in an answer or an event; null for one still pending, or not of that shape.
function findingsOf(
  value: unknown,
): { waiting: string[]; refused: string[]; kept: string[]; records: UntidiedExportRecord[] } | null {
  if (typeof value !== "object" || value === null) return null;
  const { pending, waiting, refused, kept_changed, records } = value as Partial<Record<keyof UntidiedExports, unknown>>;
  const folders = texts(waiting);
  const refusing = texts(refused);
  const kept = texts(kept_changed);
  const waits = recordsOf(records);
  if (pending !== false || folders === null || refusing === null || kept === null || waits === null) return null;
  return { waiting: folders, refused: refusing, kept, records: waits };
}

export function UntidiedExportNotes() {
  const { t } = useTranslation();
  // Each folder where an export waits, and why.
  const [waiting, setWaiting] = useState<{ folder: string; why: Waits }[]>([]);
  const [kept, setKept] = useState<string[]>([]);
  const [records, setRecords] = useState<UntidiedExportRecord[]>([]);
  // The record whose end is asked about.
  const [ending, setEnding] = useState<UntidiedExportRecord | null>(null);

  useEffect(() => {
    let live = true;
    const take = (value: unknown) => {
      const found = live ? findingsOf(value) : null;
      if (found === null) return;
      // The folders as the latest tidying left them: one tidied since is no longer named.
      const folders = [
        ...found.waiting.map((folder) => ({ folder, why: "waiting" as const })),
        ...found.refused.map((folder) => ({ folder, why: "refused" as const })),
      ];
      setWaiting(folders.filter(({ folder, why }) => !dismissed.has(`${why}:${folder}`)));
      setRecords(found.records);
      setKept((before) => [
        ...before,
        ...found.kept.filter((file) => !before.includes(file) && !dismissed.has(`kept:${file}`)),
      ]);
    };
    const stop = listen<unknown>(untidiedExportsEvent, take);
    // A failure says nothing: the event tells the same when the tidying is over.
    appApi.untidiedExports().then(take, () => {});
    return () => {
      live = false;
      stop();
    };
  }, []);

  if (waiting.length === 0 && kept.length === 0) return null;
  const more = kept.length - keptFilesNamed;
  return (
    <div className="mx-auto max-w-5xl space-y-3 px-6 pt-6">
      {waiting.map(({ folder, why }) => (
        <Note
          key={`${why}:${folder}`}
          kind={why}
          dismissLabel={t("exportsUntidied.dismiss")}
          onDismiss={() => {
            dismissed.add(`${why}:${folder}`);
            setWaiting((now) => now.filter((other) => other.folder !== folder || other.why !== why));
          }}
        >
          <p>{why === "waiting" ? t("exportsUntidied.waiting", { folder }) : t("exportsUntidied.refused", { folder })}</p>
          <WaitingRecords
            records={records.filter((record) => record.folder === folder && record.why === why)}
            onEnd={setEnding}
          />
        </Note>
      ))}
      {kept.length > 0 ? (
        <Note
          kind="kept"
          dismissLabel={t("exportsUntidied.dismiss")}
          onDismiss={() => {
            for (const file of kept) dismissed.add(`kept:${file}`);
            setKept([]);
          }}
        >
          <p>{t("exportsUntidied.kept", { count: kept.length })}</p>
          <ul className="mt-1 list-disc pl-5 break-all">
            {kept.slice(0, keptFilesNamed).map((file) => (
              <li key={file}>{file}</li>
            ))}
          </ul>
          {more > 0 ? <p className="mt-1">{t("exportsUntidied.keptMore", { count: more })}</p> : null}
        </Note>
      ) : null}
      {ending !== null ? (
        <EndQuestion
          record={ending}
          onCancel={() => setEnding(null)}
          onEnded={() => {
            setEnding(null);
            const left = records.filter((record) => record.id !== ending.id);
            setRecords(left);
            // A folder whose last record ended is no longer named.
            setWaiting((now) =>
              now.filter(
                ({ folder, why }) =>
                  (folder !== ending.folder || why !== ending.why) ||
                  left.some((record) => record.folder === folder && record.why === why),
              ),
            );
          }}
        />
      ) : null}
    </div>
  );
}

// What a note's exports left in its folder, each with the way to stop waiting for it.
function WaitingRecords({
  records,
  onEnd,
}: {
  records: UntidiedExportRecord[];
  onEnd: (record: UntidiedExportRecord) => void;
}) {
  const { t } = useTranslation();
  if (records.length === 0) return null;
  return (
    <>
      <p className="mt-2">{t("exportsUntidied.lookFor")}</p>
      <ul className="mt-1 space-y-1">
        {records.map((record) => (
          <li key={record.id} className="flex flex-wrap items-center gap-2" data-waiting-export={record.id}>
            <span className="font-medium break-all">{record.name}</span>
            <Button variant="secondary" data-action="end-waiting-export" onClick={() => onEnd(record)}>
              {t("exportsUntidied.endNamed", { name: record.name })}
            </Button>
          </li>
        ))}
      </ul>
    </>
  );
}

// The question before the lawyer ends a record's wait herself.
function EndQuestion({
  record,
  onCancel,
  onEnded,
}: {
  record: UntidiedExportRecord;
  onCancel: () => void;
  onEnded: () => void;
}) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const end = () => {
    setBusy(true);
    setFailed(false);
    appApi.endWaitingExport(record.id).then(onEnded, () => {
      setBusy(false);
      setFailed(true);
    });
  };
  return (
    <Modal onClose={busy ? undefined : onCancel}>
      <div className="space-y-4" data-end-waiting-export={record.id}>
        <h2 className="text-lg font-semibold text-brand-900">{t("exportsUntidied.endTitle")}</h2>
        <p className="text-sm text-slate-700">
          {t("exportsUntidied.endQuestion", { name: record.name, folder: record.folder })}
        </p>
        {failed ? (
          <p role="alert" className="text-sm text-red-700">
            {t("exportsUntidied.endFailed")}
          </p>
        ) : null}
        <div className="flex flex-wrap justify-end gap-2">
          <Button variant="ghost" onClick={onCancel} disabled={busy}>
            {t("common.cancel")}
          </Button>
          <Button data-action="confirm-end-waiting-export" busy={busy} onClick={end}>
            {t("exportsUntidied.endConfirm")}
          </Button>
        </div>
      </div>
    </Modal>
  );
}

function Note({
  kind,
  dismissLabel,
  onDismiss,
  children,
}: {
  kind: Waits | "kept";
  dismissLabel: string;
  onDismiss: () => void;
  children: React.ReactNode;
}) {
  return (
    <div data-untidied-export={kind}>
      <Alert kind="warning">
        <div className="flex items-start gap-3">
          <div className="min-w-0 flex-1">{children}</div>
          <button
            type="button"
            className="-m-1 cursor-pointer rounded p-1 hover:bg-amber-100 focus-visible:outline-2 focus-visible:outline-amber-700"
            aria-label={dismissLabel}
            title={dismissLabel}
            data-action="dismiss-untidied-export"
            onClick={onDismiss}
          >
            <X className="size-4" aria-hidden="true" />
          </button>
        </div>
      </Alert>
    </div>
  );
}
