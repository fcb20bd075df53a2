import { useState, type CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { attachmentsApi, type Attachment, type DocParagraph, type Preview, type PreviewBlock } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { Alert, ScrollRegion, useLoad } from "../kit";

/** The read-only preview of a text, table or Word attachment, as the backend renders it. */
export function FilePreview({ attachment }: { attachment: Pick<Attachment, "id"> }) {
  const { t } = useTranslation();
  const errorText = useErrorText();
  const [preview, setPreview] = useState<Preview | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [header, setHeader] = useState(true);
  const id = attachment.id;

  useLoad(
    () => {
      setPreview(null);
      setFailure(null);
      return attachmentsApi.preview(id);
    },
    (answer) => setPreview(answer),
    (error) => setFailure(errorText(error)),
    [id, errorText],
  );

  if (failure !== null) {
    return (
      <div data-preview-error="">
        <Alert kind="error">
          {t("attachments.cannotPreview")} {failure}
        </Alert>
      </div>
    );
  }
  if (preview === null) return <p className="py-10 text-center text-slate-500">{t("common.loading")}</p>;

  return (
    <div className="space-y-3" data-preview={preview.type}>
      {preview.truncated ? <Alert kind="info">{t("preview.truncated")}</Alert> : null}
      {preview.type === "text" ? (
        <ScrollRegion label={t("preview.region")} className="max-h-[75vh] overflow-auto rounded-lg border border-slate-200 bg-white">
          <pre className="p-4 font-mono text-sm break-words whitespace-pre-wrap">{preview.text}</pre>
        </ScrollRegion>
      ) : preview.type === "table" ? (
        <>
          <div className="flex flex-wrap items-center justify-between gap-3 text-sm text-slate-600">
            <p data-preview-info="">
              {t("preview.rows", { count: preview.total_rows })}
              {" · "}
              {t("preview.delimiter", { d: preview.delimiter === "tab" ? t("preview.tab") : preview.delimiter })}
              {preview.rows.length < preview.total_rows
                ? ` · ${t("preview.showing", { count: preview.rows.length })}`
                : ""}
            </p>
            <label className="flex items-center gap-2">
              <input
                type="checkbox"
                name="preview-header"
                className="h-4 w-4 accent-brand-700"
                checked={header}
                onChange={(event) => setHeader(event.target.checked)}
              />
              {t("preview.header")}
            </label>
          </div>
          {preview.rows.length === 0 ? (
            <p className="py-6 text-center text-slate-500">{t("preview.empty")}</p>
          ) : (
            <TablePreview rows={preview.rows} header={header} />
          )}
        </>
      ) : preview.blocks.length === 0 ? (
        <p className="py-6 text-center text-slate-500">{t("preview.empty")}</p>
      ) : (
        <DocumentPreview blocks={preview.blocks} />
      )}
      <p className="text-center text-xs text-slate-500">{t(`preview.note.${preview.type}`)}</p>
    </div>
  );
}

/** The column count of a table preview and its rows filled to it. */
export function squareRows(rows: readonly (readonly string[])[]): { columns: number; rows: string[][] } {
  const columns = rows.reduce((most, row) => Math.max(most, row.length), 0);
  return {
    columns,
    rows: rows.map((row) => [...row, ...Array<string>(columns - row.length).fill("")]),
  };
}

/** Rows of cells with row numbers; the first row is the header while the switch is on. */
export function TablePreview({ rows, header }: { rows: readonly (readonly string[])[]; header: boolean }) {
  const { t } = useTranslation();
  const square = squareRows(rows).rows;
  const head = header ? square[0] : null;
  const body = header ? square.slice(1) : square;
  return (
    <ScrollRegion label={t("preview.region")} className="max-h-[70vh] overflow-auto rounded-lg border border-slate-200 bg-white">
      <table className="border-collapse text-sm" data-preview-table="">
        {head ? (
          <thead className="sticky top-0 bg-slate-100">
            <tr>
              <th className="px-2 py-1.5 text-right font-normal text-slate-400">#</th>
              {head.map((cell, i) => (
                <th key={i} className="px-3 py-1.5 text-left font-bold whitespace-nowrap">
                  {cell}
                </th>
              ))}
            </tr>
          </thead>
        ) : null}
        <tbody>
          {body.map((row, r) => (
            <tr key={r} className={r % 2 === 0 ? "bg-white" : "bg-slate-50"}>
              <td className="px-2 py-1 text-right align-top text-slate-400" data-row-number={r + 1}>
                {r + 1}
              </td>
              {row.map((cell, c) => (
                <td key={c} className="max-w-[20rem] px-3 py-1 align-top break-words whitespace-pre-wrap">
                  {cell}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </ScrollRegion>
  );
}

/** A Word document's paragraphs and tables on a paper-like page. */
export function DocumentPreview({ blocks }: { blocks: readonly PreviewBlock[] }) {
  const { t } = useTranslation();
  // A wide table scrolls sideways on its own, named by its place among the document's tables.
  const tableNumbers = new Map<number, number>();
  blocks.forEach((block, i) => {
    if (block.type !== "paragraph") tableNumbers.set(i, tableNumbers.size + 1);
  });
  return (
    <div
      className="mx-auto max-w-3xl rounded bg-white px-12 py-14 font-serif text-[15px] leading-relaxed shadow ring-1 ring-slate-200"
      data-preview-document=""
    >
      {blocks.map((block, i) =>
        block.type === "paragraph" ? (
          <PreviewParagraph key={i} paragraph={block} />
        ) : (
          <ScrollRegion key={i} label={t("preview.table", { n: tableNumbers.get(i) })} className="my-3 overflow-x-auto">
            <table className="w-full border-collapse font-sans text-sm">
              <tbody>
                {(block.rows ?? []).map((row, r) => (
                  <tr key={r}>
                    {row.map((cell, c) => (
                      <td key={c} className="border border-slate-300 px-2 py-1 align-top">
                        {cell.map((p, k) => (
                          <PreviewParagraph key={k} paragraph={p} />
                        ))}
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </ScrollRegion>
        ),
      )}
    </div>
  );
}

const headingStyles: Record<number, CSSProperties> = {
  1: { fontSize: "1.5rem", fontWeight: 700 },
  2: { fontSize: "1.25rem", fontWeight: 700 },
  3: { fontSize: "1.125rem", fontWeight: 700 },
  4: { fontSize: "1rem", fontWeight: 700 },
  5: { fontSize: "1rem", fontWeight: 600 },
  6: { fontSize: "0.875rem", fontWeight: 600 },
};
const alignments = new Set(["left", "center", "right", "justify"]);

/** One paragraph: its runs with their emphasis, its heading size, alignment and list marker. */
export function PreviewParagraph({ paragraph }: { paragraph: DocParagraph }) {
  const runs = paragraph.runs ?? [];
  const list = paragraph.list;
  if (runs.length === 0 && !list) return <div style={{ height: "1rem" }} data-empty-paragraph="" />;
  const style: CSSProperties = {
    whiteSpace: "pre-wrap",
    ...(headingStyles[paragraph.heading] ?? {}),
    ...(alignments.has(paragraph.align) ? { textAlign: paragraph.align } : {}),
  };
  if (list) {
    style.position = "relative";
    style.paddingLeft = `${1.5 + 1.5 * list.level}rem`;
  }
  return (
    <p style={style} className="break-words">
      {list ? (
        <span
          aria-hidden="true"
          data-list-marker=""
          className="absolute text-slate-500"
          style={{ left: `${1.5 * list.level}rem` }}
        >
          {list.ordered ? `${list.number}.` : "•"}
        </span>
      ) : null}
      {runs.map((run, i) => (
        <span
          key={i}
          className={[run.bold ? "font-bold" : "", run.italic ? "italic" : "", run.underline ? "underline" : ""]
            .filter(Boolean)
            .join(" ")}
        >
          {run.text}
        </span>
      ))}
    </p>
  );
}
