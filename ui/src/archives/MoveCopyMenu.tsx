import { ArrowLeftRight } from "lucide-react";
import { useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, said, type Message } from "../kit";
import { Popover } from "../lists";
import { caseLabel, type CaseName } from "./caseLabels";

/** Where an item can go: a case of the archive, or general (id null). */
export interface MoveCopyTarget {
  id: string | null;
  label: string;
}

export interface MoveCopyMenuProps {
  itemId: string;
  currentCaseId: string | null;
  cases: readonly CaseName[];
  onMove: (target: MoveCopyTarget) => void;
  onCopy: (target: MoveCopyTarget) => void;
}

/** The targets of the menu: general first, then the cases in their order. */
export function moveCopyTargets(cases: readonly CaseName[], generalLabel: string): MoveCopyTarget[] {
  return [{ id: null, label: generalLabel }, ...cases.map((c) => ({ id: c.id, label: caseLabel(c) }))];
}

/** What a row of a list of items that can be opened, moved, copied and deleted reports. */
export interface ListedItemActions {
  onOpen: () => void;
  onMove: (target: MoveCopyTarget) => void;
  onCopy: (target: MoveCopyTarget) => void;
  onAskDelete: () => void;
  onCancelDelete: () => void;
  onDelete: () => void;
}

/** The backend's move and copy of one kind of item. */
export interface MoveCopyCalls {
  move: (id: string, caseId: string | null) => Promise<unknown>;
  copy: (id: string, caseId: string | null) => Promise<unknown>;
}

/**
 * Moves or copies the item named `title` to `target` and answers the banner that says so; a
 * failure of the call rejects.
 */
export async function moveOrCopyItem(
  calls: MoveCopyCalls,
  action: "move" | "copy",
  item: { id: string; title: string },
  target: MoveCopyTarget,
): Promise<Message> {
  if (action === "move") await calls.move(item.id, target.id);
  else await calls.copy(item.id, target.id);
  return {
    kind: "success",
    text: said(action === "move" ? "cases.moved" : "cases.copied", { title: item.title, target: target.label }),
  };
}

/** A menu that moves or copies a listed item to another case of the archive. */
export function MoveCopyMenu({ itemId, currentCaseId, cases, onMove, onCopy }: MoveCopyMenuProps) {
  const { t } = useTranslation();
  const anchor = useRef<HTMLButtonElement>(null);
  const menuId = useId();
  const [open, setOpen] = useState(false);
  const targets = moveCopyTargets(cases, t("cases.general"));
  const option = (target: MoveCopyTarget, action: "move" | "copy") => (
    <button
      key={`${action}-${target.id ?? "general"}`}
      type="button"
      role="menuitem"
      tabIndex={-1}
      data-move-copy={action}
      data-target={target.id ?? "general"}
      className="block w-full cursor-pointer truncate rounded-md px-2 py-1.5 text-left text-sm hover:bg-brand-50 focus:bg-brand-50"
      onClick={() => {
        setOpen(false);
        if (action === "move") onMove(target);
        else onCopy(target);
      }}
    >
      {target.label}
    </button>
  );
  return (
    <>
      <Button
        ref={anchor}
        variant="ghost"
        className="!px-2 !py-1.5"
        title={t("cases.moveOrCopy")}
        aria-label={t("cases.moveOrCopy")}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        data-action="move-copy"
        data-item={itemId}
        onClick={() => setOpen((o) => !o)}
      >
        <ArrowLeftRight className="size-4" aria-hidden="true" />
      </Button>
      <Popover anchor={anchor} open={open} onClose={() => setOpen(false)} menu={{ id: menuId, label: t("cases.moveOrCopy") }}>
        <div role="group" aria-labelledby={`${menuId}-move`}>
          <p id={`${menuId}-move`} className="px-2 pt-1 pb-0.5 text-xs font-semibold text-slate-600 uppercase">
            {t("cases.moveTo")}
          </p>
          {targets.filter((target) => target.id !== currentCaseId).map((target) => option(target, "move"))}
        </div>
        <div role="group" aria-labelledby={`${menuId}-copy`}>
          <p id={`${menuId}-copy`} className="px-2 pt-2 pb-0.5 text-xs font-semibold text-slate-600 uppercase">
            {t("cases.copyTo")}
          </p>
          {targets.map((target) => option(target, "copy"))}
        </div>
      </Popover>
    </>
  );
}
