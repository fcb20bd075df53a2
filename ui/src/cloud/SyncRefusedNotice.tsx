// The change set that receiving is stopped at: whose changes of when could not be combined with
// this computer, why, and what the lawyer can do. It stays while the status names it, that is
// until a sync pass merges those changes.

import { useTranslation } from "react-i18next";
import type { SyncRefused } from "../api";
import { formatDateTime } from "../format";
import { Alert } from "../kit";

// Literal keys, so that the message tables' checks see each of them.
const why: Record<SyncRefused["reason"], string> = {
  newer: "cloud.refusedNewer",
  other_data: "cloud.refusedOtherData",
  damaged: "cloud.refusedDamaged",
  refused: "cloud.refusedValues",
};

const todo: Record<SyncRefused["reason"], string> = {
  newer: "cloud.refusedNewerTodo",
  other_data: "cloud.refusedOtherDataTodo",
  damaged: "cloud.refusedDamagedTodo",
  refused: "cloud.refusedValuesTodo",
};

export function SyncRefusedNotice({ refused }: { refused: SyncRefused }) {
  const { t, i18n } = useTranslation();
  const device = refused.this_device ? t("cloud.thisComputer") : refused.device;
  // A time that does not read is left out rather than shown as one.
  const created = refused.created_at;
  const when = created !== null && !Number.isNaN(Date.parse(created)) ? formatDateTime(created, i18n.language) : null;
  // A reason a newer program may add reads as values this one does not accept.
  const reason = refused.reason in why ? refused.reason : "refused";
  return (
    <div data-sync-refused={reason}>
      <Alert kind="error">
        <p className="font-medium">
          {when ? t("cloud.refusedAt", { device, when }) : t("cloud.refused", { device })}
        </p>
        <p>{t(why[reason])}</p>
        <p>{t(todo[reason])}</p>
        <p className="text-xs">{t("cloud.refusedWaits")}</p>
      </Alert>
    </div>
  );
}
