import { beforeEach, describe, expect, it } from "vitest";
import { settle, startedPage } from "./harness";
import { sendMessage } from "../src/app/chat";
import {
  formatConversationDate,
  openConversation,
  removeConversation,
  searchHistory,
  toggleHistory,
} from "../src/app/history";

beforeEach(() => {
  document.documentElement.className = "";
});

const ROWS = [
  { id: 9, title: "Newest", updated_at: Date.UTC(2026, 2, 14, 12) },
  { id: 4, title: "Older", updated_at: Date.UTC(2026, 0, 2, 12) },
];

describe("history panel", () => {
  it("opens with an empty search and the full list; spaces list, text searches as typed", async () => {
    const h = await startedPage();
    h.fake.on("list_conversations", () => ROWS);
    h.fake.on("search_conversations", (a) => ROWS.filter((r) => r.title.includes(String(a.query).trim())));
    toggleHistory(h.ctl);
    await settle();
    expect(h.ctl.state).toMatchObject({ historyOpen: true, historySearch: "" });
    expect(h.ctl.state.conversations.map((c) => c.id)).toEqual([9, 4]);
    searchHistory(h.ctl, " Old");
    await settle();
    expect(h.fake.callsOf("search_conversations")[0].args).toEqual({ query: " Old" });
    expect(h.ctl.state.conversations.map((c) => c.id)).toEqual([4]);
    const lists = h.fake.callsOf("list_conversations").length;
    searchHistory(h.ctl, "   ");
    expect(h.fake.callsOf("list_conversations").length).toBe(lists + 1);
    toggleHistory(h.ctl);
    expect(h.ctl.state.historyOpen).toBe(false);
    toggleHistory(h.ctl);
    expect(h.ctl.state.historySearch).toBe("");
  });

  it("keeps the shown list when a refresh fails", async () => {
    const h = await startedPage();
    h.ctl.update({ conversations: ROWS });
    h.fake.fail("search_conversations", "state not managed");
    searchHistory(h.ctl, "x");
    await settle();
    expect(h.ctl.state.conversations).toEqual(ROWS);
  });

  it("reopens a conversation, which the next question continues", async () => {
    const h = await startedPage();
    h.fake.on("get_messages", () => [
      { role: "user", content: "🖥️ Read this" },
      { role: "assistant", content: "Done" },
    ]);
    h.ctl.update({ historyOpen: true, error: "old" });
    await openConversation(h.ctl, 9);
    expect(h.ctl.state).toMatchObject({ conversationId: 9, historyOpen: false, error: null });
    expect(h.ctl.state.messages).toHaveLength(2);
    h.ctl.update({ composer: "more" });
    await sendMessage(h.ctl);
    expect(h.fake.callsOf("create_conversation")).toHaveLength(0);
    expect(h.fake.callsOf("add_message")[0].args).toMatchObject({ conversationId: 9, content: "more" });
  });

  it("leaves everything as it is when get_messages fails", async () => {
    const h = await startedPage();
    h.ctl.update({ historyOpen: true, messages: [{ role: "user", content: "x" }] });
    h.fake.fail("get_messages", "gone");
    await openConversation(h.ctl, 9);
    expect(h.ctl.state).toMatchObject({ historyOpen: true, conversationId: null, error: null });
  });

  it("deletes: the current conversation clears the chat, another leaves it", async () => {
    const h = await startedPage();
    h.ctl.update({
      historyOpen: true,
      historySearch: "Old",
      conversationId: 9,
      messages: [{ role: "user", content: "x" }],
    });
    await removeConversation(h.ctl, 4);
    expect(h.fake.callsOf("delete_conversation")[0].args).toEqual({ conversationId: 4 });
    expect(h.ctl.state).toMatchObject({ historyOpen: true, conversationId: 9 });
    expect(h.fake.callsOf("search_conversations").at(-1)?.args).toEqual({ query: "Old" });
    await removeConversation(h.ctl, 9);
    expect(h.ctl.state).toMatchObject({ historyOpen: false, conversationId: null, messages: [] });
    h.fake.fail("delete_conversation", "locked");
    h.ctl.update({ conversationId: 5, messages: [{ role: "user", content: "y" }] });
    await removeConversation(h.ctl, 5);
    expect(h.ctl.state.conversationId).toBe(5);
  });

  it("formats dates as short month and day", () => {
    const text = formatConversationDate(ROWS[0].updated_at);
    expect(text).toMatch(/Mar/);
    expect(text).toMatch(/14/);
    expect(text).not.toMatch(/2026/);
  });
});
