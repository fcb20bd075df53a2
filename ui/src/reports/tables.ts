// The look shared by the report's tables.

// Every cell keeps its neighbours at a distance; figures line up on the right.
export const reportTable = "text-sm [&_td]:px-3 [&_td]:py-2 [&_th]:px-3 [&_th]:py-2 [&_th]:font-medium";
export const figure = "text-right tabular-nums whitespace-nowrap";
