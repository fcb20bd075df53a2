import type { Editor } from "@tiptap/core";
import { EditorContent } from "@tiptap/react";
import { useEffect } from "react";

/**
 * The white sheet that holds the editor's content, set in the document font. `label` names the
 * editing area for a screen reader (the document's title).
 */
export function DocumentPaper({ editor, label }: { editor: Editor; label?: string }) {
  // The editing area is the editor's own element, drawn outside React once it is mounted: name
  // it there, now or when it mounts.
  useEffect(() => {
    if (label === undefined) return;
    const apply = () => {
      if (editor.isDestroyed) return;
      let area: HTMLElement;
      try {
        area = editor.view.dom;
      } catch {
        return; // not mounted yet
      }
      if (label.trim() !== "") area.setAttribute("aria-label", label);
      else area.removeAttribute("aria-label");
    };
    apply();
    editor.on("mount", apply);
    editor.on("create", apply);
    return () => {
      editor.off("mount", apply);
      editor.off("create", apply);
    };
  }, [editor, label]);
  return (
    <div
      className="doc-paper mx-auto w-full max-w-[8.5in] rounded-b-lg bg-white px-[0.9in] py-[0.8in] shadow-md"
      data-doc-paper=""
    >
      <EditorContent editor={editor} />
    </div>
  );
}
