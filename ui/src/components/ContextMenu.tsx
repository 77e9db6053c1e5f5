// The right-click copy menu; a press on its item keeps the selection.
import { copyFromContextMenu } from "../app/chat";
import type { OverlayController } from "../app/controller";
import type { ContextMenuState } from "../app/state";

export function ContextMenu({ ctl, menu }: { ctl: OverlayController; menu: ContextMenuState }) {
  return (
    <div class="context-menu" style={{ left: `${menu.x}px`, top: `${menu.y}px` }} data-testid="context-menu">
      <div
        class="context-item"
        onMouseDown={(e) => {
          e.preventDefault();
          e.stopPropagation();
          copyFromContextMenu(ctl);
        }}
      >
        Copy
      </div>
    </div>
  );
}
