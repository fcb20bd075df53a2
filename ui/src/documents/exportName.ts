// Names the screens make up from what the user typed.

const FORBIDDEN = /[\\/:*?"<>|]+/g;
const WHITE = /\s+/g;

/** Cuts a text to its first `limit` code points, never inside a surrogate pair. */
export function cutCodePoints(text: string, limit: number): string {
  const points = Array.from(text);
  return points.length <= limit ? text : points.slice(0, limit).join("");
}

/** The suggested file name (without extension) of a document's export. */
export function exportFileName(title: string): string {
  const name = cutCodePoints(title.replace(FORBIDDEN, " ").replace(WHITE, " ").trim(), 120);
  return name === "" ? "documento" : name;
}

/** The longest title the store keeps, in characters. */
export const TITLE_LIMIT = 200;

/** The title of a new document: the pick's name, and the client's name for a template. */
export function composedTitle(pickName: string, fromTemplate: boolean, clientName: string): string {
  return cutCodePoints(fromTemplate ? `${pickName} — ${clientName}` : pickName, TITLE_LIMIT);
}
