// The template editor's dialog while its editor loads: shown at once, so that focus goes into
// the dialog when it is opened, not when the editor is ready.

import { useTranslation } from "react-i18next";
import { Modal, PartLoading } from "../kit";

export function TemplateEditorLoading({ editing, onClose }: { editing: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <Modal wide="full" onClose={onClose}>
      <div className="space-y-4" data-dialog="template-editor-loading">
        <h2 className="text-2xl font-semibold text-brand-900">{t(editing ? "templates.edit" : "templates.new")}</h2>
        <PartLoading />
      </div>
    </Modal>
  );
}
