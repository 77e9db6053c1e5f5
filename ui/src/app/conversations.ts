// The stored conversations the history panel lists, read from the host: the chat refreshes
// them when it stores an answer and the panel when it opens, searches or deletes.
import type { OverlayController } from "./controller";

/** A failure keeps the list that is shown. */
export async function refreshConversations(ctl: OverlayController, text = ""): Promise<void> {
  try {
    const rows =
      text.trim() !== ""
        ? await ctl.host.commands.searchConversations(text)
        : await ctl.host.commands.listConversations();
    if (Array.isArray(rows)) ctl.update({ conversations: rows });
  } catch {
    /* nothing is shown */
  }
}
