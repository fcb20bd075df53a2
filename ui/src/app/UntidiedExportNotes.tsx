// The frame's warnings about exports that an earlier run of Pendrel left cut short: one for each
// folder where such an export waits to be tidied (its drive not attached, or attached and refusing
// the change: write-protected), kept until the lawyer dismisses it or an unlock that can tidy it
// does; and one naming the files kept
// because the lawyer had changed them after the export was cut, kept until dismissed. What the
// backend found is asked for when the frame shows the data, and told again when the tidying that
// an unlock starts is over.

import { X } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { appApi, listen, untidiedExportsEvent, type UntidiedExports } from "../api";
import { Alert } from "../kit";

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

// The findings in an answer or an event; null for one still pending, or not of that shape.
function findingsOf(value: unknown): { waiting: string[]; refused: string[]; kept: string[] } | null {
  if (typeof value !== "object" || value === null) return null;
  const { pending, waiting, refused, kept_changed } = value as Partial<Record<keyof UntidiedExports, unknown>>;
  const folders = texts(waiting);
  const refusing = texts(refused);
  const kept = texts(kept_changed);
  if (pending !== false || folders === null || refusing === null || kept === null) return null;
  return { waiting: folders, refused: refusing, kept };
}

export function UntidiedExportNotes() {
  const { t } = useTranslation();
  // Each folder where an export waits, and why.
  const [waiting, setWaiting] = useState<{ folder: string; why: Waits }[]>([]);
  const [kept, setKept] = useState<string[]>([]);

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
    </div>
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
