// The stored conversations under the title bar: search, reopen, delete.
import type { OverlayController } from "../app/controller";
import {
  formatConversationDate,
  openConversation,
  removeConversation,
  searchHistory,
} from "../app/history";
import type { AppState } from "../app/state";
import { CrossIcon } from "../icons/icons";
import { cx } from "./common";

export function HistoryPanel({ ctl, s }: { ctl: OverlayController; s: AppState }) {
  return (
    <div class="history" data-testid="history">
      <input
        class="history-search"
        type="text"
        placeholder="Search conversations…"
        value={s.historySearch}
        data-testid="history-search"
        onInput={(e) => searchHistory(ctl, e.currentTarget.value)}
      />
      <div class="history-list">
        {s.conversations.length === 0 ? (
          <div class="history-empty">No conversations yet.</div>
        ) : (
          s.conversations.map((c) => (
            <div
              key={c.id}
              class={cx("history-row", c.id === s.conversationId && "current")}
              data-testid="history-row"
              onClick={(e) => {
                // The delete button's click passes on to the page (it clears the context
                // menu there) but does not open the row.
                if ((e.target as Element).closest(".history-delete")) return;
                void openConversation(ctl, c.id);
              }}
            >
              <div class="history-text">
                <div class="history-title">{c.title}</div>
                <div class="history-date">{formatConversationDate(c.updated_at)}</div>
              </div>
              <button
                type="button"
                class="history-delete"
                data-tip="Delete"
                aria-label="Delete"
                data-testid="history-delete"
                onClick={() => void removeConversation(ctl, c.id)}
              >
                <CrossIcon />
              </button>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
