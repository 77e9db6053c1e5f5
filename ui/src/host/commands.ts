// Typed wrappers of the host's own commands (argument keys camel-case, as the host expects).
import type { Invoke } from "./bridge";
import { makeWindowCommands } from "./window";
import type { AccountInfo, ChatMessage, ConversationSummary } from "./types";

export const makeCommands = (invoke: Invoke) => ({
  ...makeWindowCommands(invoke),

  authStatus: () => invoke<boolean>("auth_status"),
  signIn: () => invoke<null>("sign_in"),
  signOut: () => invoke<null>("sign_out"),
  accountMe: () => invoke<AccountInfo>("account_me"),
  openUrl: (url: string) => invoke<null>("open_url", { url }),

  askAi: (messages: ChatMessage[], model: string) => invoke<null>("ask_ai", { messages, model }),
  askAiVision: (messages: ChatMessage[], model: string, prompt: string, images: string[]) =>
    invoke<null>("ask_ai_vision", { messages, model, prompt, images }),
  stopAi: () => invoke<null>("stop_ai"),

  createConversation: (title: string) => invoke<number>("create_conversation", { title }),
  addMessage: (conversationId: number, role: string, content: string) =>
    invoke<number>("add_message", { conversationId, role, content }),
  listConversations: () => invoke<ConversationSummary[]>("list_conversations"),
  searchConversations: (query: string) =>
    invoke<ConversationSummary[]>("search_conversations", { query }),
  getMessages: (conversationId: number) => invoke<ChatMessage[]>("get_messages", { conversationId }),
  deleteConversation: (conversationId: number) =>
    invoke<null>("delete_conversation", { conversationId }),

  startListening: () => invoke<null>("start_listening"),
  stopListening: () => invoke<null>("stop_listening"),

  captureScreen: () => invoke<string>("capture_screen"),
  captureScreenAll: () => invoke<string[]>("capture_screen_all"),
  captureScreenScroll: (frames: number) => invoke<string[]>("capture_screen_scroll", { frames }),
  ocrScreen: () => invoke<string>("ocr_screen"),
  ocrScreenAll: () => invoke<string>("ocr_screen_all"),
  ocrScreenScroll: (frames: number) => invoke<string>("ocr_screen_scroll", { frames }),
});

export type Commands = ReturnType<typeof makeCommands>;
