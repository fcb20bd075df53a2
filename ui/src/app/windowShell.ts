// The frame's one door to the shell's window: the close request and destroying the window.
// Everything the frame needs of the window goes through here, so that a change in how the
// shell delivers the close request is made in this file and nowhere else.

import {
  closeRequestedEvent,
  destroyWindow as destroyShellWindow,
  destroyWindowCommand,
  onCloseRequested as onShellCloseRequested,
} from "../bridge";
import { noArchiveSessionOpen } from "../frame/closeRegistry";

export { closeRequestedEvent, destroyWindowCommand };

/**
 * Decides a close request: answers true to hold the close (the page destroys the window itself
 * later, or keeps it), false to let the window go now.
 */
export type CloseRequestHandler = () => Promise<boolean>;

/** Destroys the main window. */
export function destroyWindow(): Promise<void> {
  return destroyShellWindow();
}

/**
 * Hands every close request of the window to the handler; answers the function that stops
 * listening. A request the handler does not hold destroys the window, as the shell would by
 * default. A handler that fails holds the close while a work session is open, so that nothing
 * open in the archive is lost to it.
 */
export function onCloseRequested(handler: CloseRequestHandler): () => void {
  return onShellCloseRequested(async () => {
    try {
      return await handler();
    } catch (error) {
      console.error("close request handler failed", error);
      return !noArchiveSessionOpen();
    }
  });
}
