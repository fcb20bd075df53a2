import { isInShell } from "../bridge";
import { AppShell } from "./AppShell";
import { BrowserNotice } from "./BrowserNotice";

/** The root of the interface: the frame inside the desktop shell, a notice anywhere else. */
export function AppRoot() {
  return isInShell() ? <AppShell /> : <BrowserNotice />;
}
