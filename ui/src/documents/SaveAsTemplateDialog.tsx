import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { documentsApi } from "../api";
import { useDiscardGuard } from "../frame/discardGuard";
import { Modal } from "../frame/Modal";
import { Alert, Button, TextField, type Message, failed, said, useSay } from "../kit";
import { CategorySelect } from "./CategorySelect";
import { clearPlaceholders, type JsonNode } from "./fields";
import { compactJson } from "./editor";

export interface SaveAsTemplateDialogProps {
  title: string;
  body: JsonNode;
  lang: string;
  onClose: () => void;
}

/** Saves the open document as a new own template, every field value cleared. */
export function SaveAsTemplateDialog({ title, body, lang, onClose }: SaveAsTemplateDialogProps) {
  const { t } = useTranslation();
  const say = useSay();
  const [name, setName] = useState(title);
  const [category, setCategory] = useState("other");
  const [message, setMessage] = useState<Message | null>(null);
  const [working, setWorking] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Once saved nothing typed can be lost.
  const changed = message?.kind !== "success" && (name !== title || category !== "other");
  // A window that can save no more lists the name typed for the template.
  const { requestClose, prompt } = useDiscardGuard(changed, onClose, undefined, {
    typed: () => [{ place: said("takenFolder.templateFromDocument", { title }), text: name }],
  });

  useEffect(
    () => () => {
      if (closeTimer.current !== null) clearTimeout(closeTimer.current);
    },
    [],
  );

  const save = async () => {
    setWorking(true);
    try {
      await documentsApi.saveTemplate({ category, locale: lang, name, body_json: compactJson(clearPlaceholders(body)) });
      setMessage({ kind: "success", text: said("templates.saved") });
      closeTimer.current = setTimeout(onClose, 900);
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
      setWorking(false);
    }
  };

  return (
    <Modal onClose={requestClose}>
      <div className="space-y-4" data-dialog="save-as-template">
        <h2 className="text-xl font-semibold text-brand-900">{t("documents.saveAsTemplate")}</h2>
        <p className="text-sm text-slate-600">{t("templates.fromDocumentHint")}</p>
        {message ? <Alert kind={message.kind}>{say(message.text)}</Alert> : null}
        <TextField label={t("templates.name")} value={name} onChange={(event) => setName(event.target.value)} name="template-name" />
        <CategorySelect value={category} onChange={setCategory} />
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={requestClose}>
            {t("common.cancel")}
          </Button>
          <Button disabled={working || name.trim() === ""} onClick={() => void save()} data-action="save-template">
            {t("common.save")}
          </Button>
        </div>
      </div>
      {prompt}
    </Modal>
  );
}
