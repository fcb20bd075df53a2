/** Colour tones shared by badges, status dots and the backup light. */
export type Tone = "green" | "amber" | "red" | "blue" | "slate";

export const badgeTones: Record<Tone, string> = {
  green: "bg-emerald-50 text-emerald-800 ring-emerald-200",
  amber: "bg-amber-50 text-amber-900 ring-amber-200",
  red: "bg-red-50 text-red-800 ring-red-200",
  blue: "bg-brand-50 text-brand-900 ring-brand-100",
  slate: "bg-slate-100 text-slate-700 ring-slate-200",
};

export const dotTones: Record<Tone, string> = {
  green: "bg-emerald-500",
  amber: "bg-amber-500",
  red: "bg-red-500",
  blue: "bg-brand-500",
  slate: "bg-slate-400",
};
