// The one-row composer: Enter sends, Shift+Enter breaks the line.
import type { JSX } from "preact";
import { sendMessage } from "../app/chat";
import type { OverlayController } from "../app/controller";
import type { AppState } from "../app/state";
import { ArrowUpIcon } from "../icons/icons";

export function Composer({ ctl, s }: { ctl: OverlayController; s: AppState }) {
  const onKeyDown = (e: JSX.TargetedKeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      void sendMessage(ctl);
    }
  };
  return (
    <div class="composer" data-testid="composer">
      <textarea
        class="composer-input"
        rows={1}
        placeholder="Type a message…  (Enter to send)"
        value={s.composer}
        data-testid="composer-input"
        onInput={(e) => ctl.update({ composer: e.currentTarget.value })}
        onKeyDown={onKeyDown}
      />
      <button
        type="button"
        class="send-btn"
        data-tip="Send"
        aria-label="Send"
        data-testid="send"
        disabled={s.busy || s.composer.trim() === ""}
        onClick={() => void sendMessage(ctl)}
      >
        <ArrowUpIcon />
      </button>
    </div>
  );
}
