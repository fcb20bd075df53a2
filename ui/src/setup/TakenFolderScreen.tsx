// The screen of a data folder that was opened elsewhere while it was open here (on another
// computer, or by another Pendrel of this computer through another view of the folder): the
// backend stopped writing to it at once (the data locked, every call refused), so that the two
// never write over each other. Nothing here can be done with the folder any more; what was typed
// and not saved when that happened stays here, each text with where it was typed, to be copied
// and carried over to the Pendrel that holds the folder now. Then the window is only to be closed.

import { Check, Copy } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { DataFolderHolder } from "../api";
import type { TypedText } from "../frame/closeRegistry";
import { Alert, Button, CentredLayout, TextArea, useSay } from "../kit";

export interface TakenFolderScreenProps {
  /** The data folder's path, as the status names it. */
  dataDir: string;
  /** Who holds it now, as the status names it; null when its lock file names nobody. */
  holder: DataFolderHolder | null;
  /** What was typed and not saved when the folder was found opened elsewhere. */
  typed?: readonly TypedText[];
}

export function TypedCard({ typed, index }: { typed: TypedText; index: number }) {
  const { t } = useTranslation();
  const say = useSay();
  const [copied, setCopied] = useState(false);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(typed.text);
      setCopied(true);
    } catch {
      // the clipboard refused: the text can still be selected and copied by hand
    }
  };
  const place = say(typed.place);
  return (
    <li>
      <div className="rounded-xl border border-slate-200 p-4" data-typed-text={index}>
        <TextArea
          label={place}
          readOnly
          rows={Math.min(8, Math.max(2, typed.text.split("\n").length))}
          value={typed.text}
          onFocus={(event) => event.currentTarget.select()}
        />
        <div className="mt-2 flex justify-end">
          {/* There from the start, so that the copy is announced when it is made. */}
          <span role="status" className="sr-only" data-copied-said="">
            {copied ? t("takenFolder.copiedNamed", { place }) : null}
          </span>
          <Button
            variant="ghost"
            onClick={() => void copy()}
            aria-label={t(copied ? "takenFolder.copiedNamed" : "takenFolder.copyNamed", { place })}
          >
            {copied ? <Check className="size-4" aria-hidden="true" /> : <Copy className="size-4" aria-hidden="true" />}
            {copied ? t("takenFolder.copied") : t("takenFolder.copy")}
          </Button>
        </div>
      </div>
    </li>
  );
}

export function TakenFolderScreen({ dataDir, holder, typed = [] }: TakenFolderScreenProps) {
  const { t } = useTranslation();
  // Taken through another view of this computer, the holder is of this computer.
  const here = holder !== null && !holder.elsewhere;
  const body = here
    ? t("takenFolder.bodyHere")
    : holder !== null
      ? t("takenFolder.body", { computer: holder.computer })
      : t("takenFolder.bodyNoName");
  return (
    <CentredLayout wide={typed.length > 0}>
      <div data-stage="taken">
        <h1 className="text-2xl font-semibold text-brand-900">{t(here ? "takenFolder.titleHere" : "takenFolder.title")}</h1>
        <div className="mt-4">
          <Alert kind="error">{body}</Alert>
        </div>
        <p className="mt-2 break-all text-sm text-slate-600">{t("heldFolder.folder", { path: dataDir })}</p>
        {typed.length > 0 ? (
          <section className="mt-6" aria-labelledby="taken-typed" data-taken-typed={typed.length}>
            <h2 id="taken-typed" className="text-lg font-semibold text-brand-900">
              {t("takenFolder.typedTitle")}
            </h2>
            <p className="mt-1 text-slate-700">
              {here
                ? t("takenFolder.typedBodyHere")
                : holder !== null
                  ? t("takenFolder.typedBody", { computer: holder.computer })
                  : t("takenFolder.typedBodyNoName")}
            </p>
            <ul className="mt-3 space-y-3">
              {typed.map((text, index) => (
                <TypedCard key={index} typed={text} index={index} />
              ))}
            </ul>
          </section>
        ) : null}
      </div>
    </CentredLayout>
  );
}
