// The sign-in card's frame (a title bar with the brand and the close button) and its loading
// line. They need only the window's own calls, not the page's controller: the page's entry
// draws the overlay's first frame with them while the rest of the page's code loads.
import type { ComponentChildren } from "preact";
import type { WindowCommands, WindowOps } from "../host/window";
import { Brand, CloseButton } from "./Brand";
import { dragRegionPress } from "./common";

export interface GateProps {
  win: Pick<WindowOps, "startDragging" | "toggleMaximize">;
  commands: Pick<WindowCommands, "quitApp">;
  children: ComponentChildren;
}

export function GateFrame({ win, commands, children }: GateProps) {
  return (
    <div class="gate" data-testid="gate">
      <div class="titlebar" data-drag-region onMouseDown={dragRegionPress(win)}>
        <Brand listening={false} />
        <div class="title-buttons" data-drag-region>
          <CloseButton commands={commands} />
        </div>
      </div>
      <div class="gate-body">{children}</div>
    </div>
  );
}

/** What the card shows while the account is not yet known. */
export const GateLoading = () => (
  <div class="gate-card">
    <div class="gate-loading">Loading…</div>
  </div>
);
