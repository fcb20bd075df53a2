// What the list of saved research holds: the items within the case filter, the one opened, the
// delete question and the banner of the last change; each change reads the list again.

import { useState } from "react";
import { researchApi, type CaseFilter } from "../api";
import { moveOrCopyItem, type MoveCopyTarget } from "../archives";
import { type Message, failed, useLoad } from "../kit";
import type { ResearchItem } from "./types";

export function useSavedResearchList(archiveId: string, caseFilter: CaseFilter) {
  const [items, setItems] = useState<ResearchItem[]>([]);
  const [opened, setOpened] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [message, setMessage] = useState<Message | null>(null);

  const showFailure = (error: unknown) => setMessage({ kind: "error", text: failed(error) });
  const reload = useLoad(() => researchApi.list(archiveId, caseFilter), setItems, showFailure, [archiveId, caseFilter]);

  const transfer = async (item: ResearchItem, target: MoveCopyTarget, action: "move" | "copy") => {
    try {
      setMessage(await moveOrCopyItem(researchApi, action, item, target));
      await reload();
    } catch (error) {
      showFailure(error);
    }
  };

  const remove = async (item: ResearchItem) => {
    try {
      await researchApi.remove(item.id);
      setConfirming(null);
      await reload();
    } catch (error) {
      showFailure(error);
    }
  };

  /** Back from an opened item to the list, read again for the quotes added meanwhile. */
  const closeItem = () => {
    setOpened(null);
    void reload();
  };

  return { items, opened, setOpened, closeItem, confirming, setConfirming, message, transfer, remove };
}
