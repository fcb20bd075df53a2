// What the report command answers, as the call layer types it.

export type { AdjustedRows, ReportAnswer, ReportChange, ReportGroup, ReportRow } from "../api";
