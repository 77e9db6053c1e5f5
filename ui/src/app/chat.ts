// The overlay's chat: a typed question is stored, asked with the mode's system prompt and
// the whole chat, streamed into the last bubble, and the finished answer stored.
import { errorText, type ChatMessage } from "../host";
import { CONTEXT_MENU_RESERVE, COPIED_MS, SIGN_IN_GUARD_TEXT, TITLE_LENGTH } from "./constants";
import type { OverlayController } from "./controller";
import { refreshConversations } from "./conversations";
import { systemPrompt } from "./modes";
import { isSignedOut } from "./state";

/**
 * The first TITLE_LENGTH UTF-16 code units; a cut through a surrogate pair drops its lone
 * first half, which the host could not store as text.
 */
export function conversationTitle(text: string): string {
  const cut = text.slice(0, TITLE_LENGTH);
  const last = cut.charCodeAt(cut.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

/**
 * The conversation that receives the next message, created on first use. Flows that start
 * while the creation is under way (an utterance right after another) join it rather than
 * creating a second conversation.
 */
export function ensureConversation(ctl: OverlayController, question: string): Promise<number> {
  const current = ctl.state.conversationId;
  if (current !== null) return Promise.resolve(current);
  if (ctl.pendingConversation) return ctl.pendingConversation;
  const creating = ctl.host.commands.createConversation(conversationTitle(question)).then(
    (id) => {
      // A chat cleared meanwhile starts afresh: the new conversation is not made current.
      if (ctl.pendingConversation === creating) {
        ctl.pendingConversation = null;
        ctl.update({ conversationId: id });
      }
      return id;
    },
    (reason: unknown) => {
      if (ctl.pendingConversation === creating) ctl.pendingConversation = null;
      throw reason;
    },
  );
  ctl.pendingConversation = creating;
  return creating;
}

/**
 * Stores a flow's question in the current conversation (created when there is none), then
 * shows it with an empty answer below the chat as it stands at that moment. Returns the
 * conversation and that chat without the question. Reading the chat and showing the question
 * in one step keeps the messages of a flow that started meanwhile instead of overwriting them.
 */
export async function storeQuestion(
  ctl: OverlayController,
  titleSource: string,
  question: ChatMessage,
): Promise<{ id: number; history: ChatMessage[] }> {
  const id = await ensureConversation(ctl, titleSource);
  await ctl.host.commands.addMessage(id, "user", question.content);
  const history = ctl.state.messages;
  ctl.update({ messages: [...history, question, { role: "assistant", content: "" }] });
  return { id, history };
}

/** `storeQuestion` for a flow that stops when storing fails: null then, with the error shown. */
export async function storeQuestionOrShow(
  ctl: OverlayController,
  titleSource: string,
  question: ChatMessage,
): Promise<{ id: number; history: ChatMessage[] } | null> {
  try {
    return await storeQuestion(ctl, titleSource, question);
  } catch (reason) {
    ctl.update({ error: errorText(reason) });
    return null;
  }
}

/** After a flow's answer has streamed: stores it, if any came, and refreshes the history. */
export async function storeAnswer(ctl: OverlayController, id: number): Promise<void> {
  const answer = ctl.answerBuffer;
  if (answer) await ctl.host.commands.addMessage(id, "assistant", answer);
  refreshAfterAnswer(ctl);
}

export function currentSystemPrompt(ctl: OverlayController): string {
  const s = ctl.state;
  return systemPrompt(s.mode, s.modePrompts, {
    jobDescription: s.jobDescription,
    profile: s.profile,
  });
}

/** After an answer: the history list as the panel shows it. */
export function refreshAfterAnswer(ctl: OverlayController): void {
  const s = ctl.state;
  void refreshConversations(ctl, s.historyOpen ? s.historySearch : "");
}

export async function sendMessage(ctl: OverlayController): Promise<void> {
  const text = ctl.state.composer.trim();
  if (!text || ctl.state.busy) return;
  if (isSignedOut(ctl.state)) {
    ctl.update({ error: SIGN_IN_GUARD_TEXT });
    return;
  }
  const question: ChatMessage = { role: "user", content: text };
  const stored = await storeQuestionOrShow(ctl, text, question);
  if (!stored) return;
  const { id } = stored;
  const history = [...stored.history, question];
  ctl.answerBuffer = "";
  ctl.update({
    composer: "",
    error: null,
    busy: true,
  });
  const system = currentSystemPrompt(ctl);
  const messages = system ? [{ role: "system", content: system }, ...history] : history;
  try {
    await ctl.host.commands.askAi(messages, ctl.state.model);
    await storeAnswer(ctl, id);
  } catch (reason) {
    ctl.update({ error: errorText(reason) });
  } finally {
    ctl.update({ busy: false });
  }
}

/** Every "ai-chunk": into the answer buffer, and onto the last message when it is an answer. */
export function appendChunk(ctl: OverlayController, payload: unknown): void {
  const piece = (payload as { content?: unknown } | null)?.content;
  if (typeof piece !== "string") return;
  ctl.answerBuffer += piece;
  const messages = ctl.state.messages;
  const last = messages[messages.length - 1];
  if (!last || last.role !== "assistant") return;
  const next = messages.slice();
  next[next.length - 1] = { ...last, content: last.content + piece };
  ctl.update({ messages: next });
}

/**
 * Empties the chat and ends the reply that is streaming, if any: its request then completes
 * as an overtaken one does, so the flow that waits for it stores what arrived in the
 * conversation it was asked in and clears busy.
 */
export function clearChat(ctl: OverlayController): void {
  ctl.pendingConversation = null;
  ctl.update({ messages: [], conversationId: null, error: null, historyOpen: false });
  ctl.host.commands.stopAi().catch(() => {});
}

export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    /* fall back to the document's copy command */
  }
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.position = "fixed";
  field.style.opacity = "0";
  document.body.appendChild(field);
  field.select();
  try {
    document.execCommand("copy");
  } catch {
    /* nothing is shown */
  }
  field.remove();
}

export function copyMessage(ctl: OverlayController, text: string, index: number): void {
  void copyText(text);
  ctl.markCopied(index, COPIED_MS);
}

/** A right-click: a menu at the pointer when text is selected, kept inside the window. */
export function openContextMenu(
  ctl: OverlayController,
  pointer: { x: number; y: number },
  selected: string,
  viewport: { width: number; height: number },
): void {
  if (selected.trim() === "") {
    ctl.update({ contextMenu: null });
    return;
  }
  ctl.update({
    contextMenu: {
      x: Math.min(pointer.x, viewport.width - CONTEXT_MENU_RESERVE.width),
      y: Math.min(pointer.y, viewport.height - CONTEXT_MENU_RESERVE.height),
      text: selected,
    },
  });
}

export function copyFromContextMenu(ctl: OverlayController): void {
  const menu = ctl.state.contextMenu;
  if (!menu) return;
  void copyText(menu.text);
  ctl.update({ contextMenu: null });
}
