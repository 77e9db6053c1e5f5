// The history panel: the stored conversations, searched, reopened and deleted.
import { clearChat } from "./chat";
import type { OverlayController } from "./controller";
import { refreshConversations } from "./conversations";

const ignore = () => {};

/**
 * Opening the panel also closes the settings window when the overlay has it open, so that
 * the Settings button's look and its next click stay true to the window.
 */
export function toggleHistory(ctl: OverlayController): void {
  if (ctl.state.historyOpen) {
    ctl.update({ historyOpen: false });
    return;
  }
  if (ctl.state.settingsOpen) {
    ctl.host.commands.closeSettingsWindow().catch(ignore);
  }
  ctl.update({ historyOpen: true, historySearch: "", settingsOpen: false });
  void refreshConversations(ctl, "");
}

export function searchHistory(ctl: OverlayController, text: string): void {
  ctl.update({ historySearch: text });
  void refreshConversations(ctl, text);
}

export async function openConversation(ctl: OverlayController, id: number): Promise<void> {
  try {
    const messages = await ctl.host.commands.getMessages(id);
    if (!Array.isArray(messages)) return;
    ctl.pendingConversation = null;
    ctl.update({ messages, conversationId: id, historyOpen: false, error: null });
  } catch {
    /* the chat and the panel stay as they are */
  }
}

export async function removeConversation(ctl: OverlayController, id: number): Promise<void> {
  try {
    await ctl.host.commands.deleteConversation(id);
  } catch {
    return;
  }
  if (ctl.state.conversationId === id) clearChat(ctl);
  void refreshConversations(ctl, ctl.state.historySearch);
}

const dateFormat = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });

export function formatConversationDate(updatedAt: number): string {
  const date = new Date(updatedAt);
  return Number.isNaN(date.getTime()) ? "" : dateFormat.format(date);
}
