import type { Editor } from "@tiptap/core";
import { EditorContent } from "@tiptap/react";

/** The white sheet that holds the editor's content, set in the document font. */
export function DocumentPaper({ editor }: { editor: Editor }) {
  return (
    <div
      className="doc-paper mx-auto w-full max-w-[8.5in] rounded-b-lg bg-white px-[0.9in] py-[0.8in] shadow-md"
      data-doc-paper=""
    >
      <EditorContent editor={editor} />
    </div>
  );
}
