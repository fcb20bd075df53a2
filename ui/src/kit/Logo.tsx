import mark from "../assets/pendrel-mark.png";

/** The brand mark and the product name. */
export function Logo({ className = "" }: { className?: string }) {
  return (
    <div className={["flex items-center gap-2", className].filter(Boolean).join(" ")}>
      <img src={mark} alt="" className="size-9 select-none" draggable={false} />
      <span className="text-xl font-semibold text-brand-900">Pendrel</span>
    </div>
  );
}
