// The brand and the close button: the title bar's pieces that the sign-in card shows too. They
// are a module of their own, so the card, and with it the overlay's first frame, takes neither
// the rest of the title bar nor its icons.
import type { WindowCommands } from "../host/window";
import { PowerIcon } from "../icons/Icon";
import { TipButton, cx } from "./common";

const ignore = () => {};

export function Brand({ listening }: { listening: boolean }) {
  return (
    // Marked as drag region; the press reaches the title bar's handler, which moves the window
    // once (a handler here as well would ask twice for one press).
    <div class="brand" data-drag-region>
      <span
        class={cx("brand-dot", listening && "listening")}
        data-drag-region
        data-tip={listening ? "Copilot listening" : undefined}
      />
      <span class="brand-name" data-drag-region>
        Lumvo
      </span>
    </div>
  );
}

export function CloseButton({ commands }: { commands: Pick<WindowCommands, "quitApp"> }) {
  return (
    <TipButton
      tip="Close Lumvo"
      testid="btn-close"
      class="tb danger"
      onClick={() => commands.quitApp().catch(ignore)}
    >
      <PowerIcon />
    </TipButton>
  );
}
