// The main window's start: the sign-in card's size, since the account is not yet known, and
// the reveal on the page's first animation frame. Whatever draws that frame asks for both.
import type { WindowCommands, WindowOps } from "../host/window";
import { GATE_HEIGHT, OVERLAY_WIDTH } from "./constants";

const ignore = () => {};

export function revealAtGateSize(
  win: Pick<WindowOps, "setSize">,
  commands: Pick<WindowCommands, "revealMain">,
  frame: (cb: () => void) => unknown,
): void {
  // A failed reveal is left to the host, which shows the window after its own delay.
  frame(() => void commands.revealMain().catch(ignore));
  win.setSize(OVERLAY_WIDTH, GATE_HEIGHT).catch(ignore);
}
