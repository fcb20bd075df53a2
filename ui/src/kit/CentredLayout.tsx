import type { ReactNode } from "react";
import { LanguageSwitch } from "./LanguageSwitch";
import { Logo } from "./Logo";
import { Card } from "./surfaces";

/** The frame of the start-up screens: logo and language switch above one centred card. */
export function CentredLayout({ children, wide = false }: { children?: ReactNode; wide?: boolean }) {
  return (
    <div className="flex min-h-full flex-col">
      <header className="flex items-center justify-between px-6 py-4">
        <Logo />
        <LanguageSwitch />
      </header>
      <main className="flex flex-1 items-center justify-center p-6">
        <Card className={wide ? "w-full max-w-2xl" : "w-full max-w-md"}>{children}</Card>
      </main>
    </div>
  );
}
