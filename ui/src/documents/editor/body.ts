// What screens outside the editor need of its bodies, without loading the editor: the empty
// document, and the check of a stored body, which loads the editor's schema on first use.

import type { JsonNode } from "./fieldCatalogue";

/** The empty editor document: one empty paragraph. */
export function emptyDocument(): JsonNode {
  return { type: "doc", content: [{ type: "paragraph" }] };
}

/** `readableBody` of the editor, loaded with it the first time it is asked for. */
export async function readableBodyOnceLoaded(bodyJson: string): Promise<JsonNode | null> {
  const { readableBody } = await import("./useFieldEditor");
  return readableBody(bodyJson);
}
