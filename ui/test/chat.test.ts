import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, settle, startedPage, wellFormed } from "./harness";
import {
  appendChunk,
  clearChat,
  copyMessage,
  openContextMenu,
  sendMessage,
} from "../src/app/chat";
import { selectMode } from "../src/app/settings";

beforeEach(() => {
  document.documentElement.className = "";
});

async function ask(h: Awaited<ReturnType<typeof startedPage>>, text: string) {
  h.ctl.update({ composer: text });
  await sendMessage(h.ctl);
}

describe("sendMessage", () => {
  it("creates the conversation, stores the question, asks and stores the answer in order", async () => {
    const h = await startedPage();
    h.fake.on("ask_ai", () => {
      h.fake.emitHost("ai-chunk", { content: "Hel" });
      h.fake.emitHost("ai-chunk", { content: "lo" });
      return null;
    });
    h.fake.calls.length = 0;
    const question = "  " + "q".repeat(60) + "  ";
    await ask(h, question);
    const flow = h.fake.names().filter((n) =>
      ["create_conversation", "add_message", "ask_ai", "list_conversations"].includes(n),
    );
    expect(flow).toEqual([
      "create_conversation",
      "add_message",
      "ask_ai",
      "add_message",
      "list_conversations",
    ]);
    const [create] = h.fake.callsOf("create_conversation");
    expect(create.args).toEqual({ title: "q".repeat(48) });
    const [user, answer] = h.fake.callsOf("add_message");
    expect(user.args).toEqual({ conversationId: 1, role: "user", content: "q".repeat(60) });
    expect(answer.args).toEqual({ conversationId: 1, role: "assistant", content: "Hello" });
    const [request] = h.fake.callsOf("ask_ai");
    const messages = request.args.messages as { role: string; content: string }[];
    expect(messages[0].role).toBe("system");
    expect(messages[0].content).toContain("You are my live copilot.");
    expect(messages.slice(1)).toEqual([{ role: "user", content: "q".repeat(60) }]);
    expect(request.args.model).toBe("openai/gpt-5.6-luna-pro");
    expect(h.ctl.state).toMatchObject({ busy: false, composer: "", conversationId: 1 });
    expect(h.ctl.state.messages.at(-1)).toEqual({ role: "assistant", content: "Hello" });
  });

  it("sends the whole chat to the same conversation, and a new one after Clear chat", async () => {
    const h = await startedPage();
    await ask(h, "first");
    h.fake.fail("ask_ai", "Request failed: 502 Bad Gateway");
    await ask(h, "second");
    expect(h.ctl.state.error).toBe("Request failed: 502 Bad Gateway");
    h.fake.on("ask_ai", () => null);
    await ask(h, "third");
    const last = h.fake.callsOf("ask_ai").at(-1)!.args.messages as { role: string; content: string }[];
    // The failed reply's empty assistant message travels with the next request.
    expect(last.slice(1).map((m) => `${m.role}:${m.content}`)).toEqual([
      "user:first",
      "assistant:",
      "user:second",
      "assistant:",
      "user:third",
    ]);
    expect(h.fake.callsOf("create_conversation")).toHaveLength(1);
    clearChat(h.ctl);
    await ask(h, "fourth");
    expect(h.fake.callsOf("create_conversation")).toHaveLength(2);
    expect(h.ctl.state.conversationId).toBe(2);
  });

  it("does nothing for blank text or while busy, and guards a signed-out account", async () => {
    const h = await startedPage();
    await ask(h, "   \n ");
    expect(h.fake.callsOf("create_conversation")).toHaveLength(0);
    h.ctl.update({ busy: true });
    await ask(h, "hello");
    expect(h.ctl.state.composer).toBe("hello");
    expect(h.fake.callsOf("create_conversation")).toHaveLength(0);
    h.ctl.update({ busy: false, account: { signed_in: false } });
    await ask(h, "hello");
    expect(h.ctl.state.error).toBe("Sign in to use Lumvo, open Settings → Account.");
    expect(h.fake.callsOf("create_conversation")).toHaveLength(0);
  });

  it("keeps a conversation created before a failed add_message as the current one", async () => {
    const h = await startedPage();
    h.fake.fail("add_message", "database is locked");
    await ask(h, "hello");
    expect(h.ctl.state).toMatchObject({ conversationId: 1, error: "database is locked" });
    h.fake.on("add_message", () => 7);
    await ask(h, "hello");
    expect(h.fake.callsOf("create_conversation")).toHaveLength(1);
  });

  it("creates no conversation when a cut would leave half an emoji, and never loses the question", async () => {
    const h = await startedPage();
    h.fake.on("create_conversation", (a) => {
      if (!wellFormed(a.title as string)) throw "invalid UTF-16 in title";
      return 4;
    });
    await ask(h, "x".repeat(47) + "🙂 and more");
    expect(h.ctl.state.error).toBeNull();
    expect(h.fake.callsOf("add_message")[0].args.content).toBe("x".repeat(47) + "🙂 and more");
  });

  it("stores nothing for a reply without pieces, and refreshes the history all the same", async () => {
    const h = await startedPage();
    h.fake.calls.length = 0;
    await ask(h, "hello");
    expect(h.fake.callsOf("add_message")).toHaveLength(1);
    expect(h.fake.callsOf("list_conversations")).toHaveLength(1);
    expect(h.ctl.state.messages.at(-1)).toEqual({ role: "assistant", content: "" });
  });

  it.each([
    { historyOpen: true, refresh: ["search_conversations", { query: "bill" }] },
    // A search text left over from a panel that Clear chat closed is not used.
    { historyOpen: false, refresh: ["list_conversations", {}] },
  ])("refreshes the history after the answer with the search text only while the panel is open ($historyOpen)", async ({ historyOpen, refresh }) => {
    const h = await startedPage();
    h.ctl.update({ historyOpen, historySearch: "bill" });
    h.fake.calls.length = 0;
    await ask(h, "hello");
    const refreshes = h.fake.calls.filter((c) => c.name.endsWith("_conversations"));
    expect(refreshes.map((c) => [c.name, c.args ?? {}])).toEqual([refresh]);
  });

  it("keeps the partial reply on a failed request, stores nothing and skips the refresh", async () => {
    const h = await startedPage();
    h.fake.on("ask_ai", () => {
      h.fake.emitHost("ai-chunk", { content: "Part" });
      throw "stream broken";
    });
    h.fake.calls.length = 0;
    await ask(h, "hello");
    expect(h.ctl.state.messages.at(-1)?.content).toBe("Part");
    expect(h.fake.callsOf("add_message")).toHaveLength(1);
    expect(h.fake.callsOf("list_conversations")).toHaveLength(0);
    expect(h.ctl.state).toMatchObject({ error: "stream broken", busy: false });
  });

  it("refreshes the account once when busy falls", async () => {
    const h = await startedPage();
    const before = h.fake.callsOf("auth_status").length;
    await ask(h, "hello");
    await Promise.resolve();
    expect(h.fake.callsOf("auth_status").length).toBe(before + 1);
  });

  it("uses the mode chosen in the settings window from the next request on", async () => {
    const h = await startedPage();
    h.fake.emitHost("settings-changed", { mode: "exam" });
    await ask(h, "2+2?");
    const messages = h.fake.callsOf("ask_ai")[0].args.messages as { content: string }[];
    expect(messages[0].content.startsWith("You are my exam copilot.")).toBe(true);
    selectMode(h.ctl, "nonexistent");
    await ask(h, "again");
    const second = h.fake.callsOf("ask_ai")[1].args.messages as { role: string }[];
    expect(second[0].role).toBe("user");
  });
});

describe("answer buffer and chunks", () => {
  it("appends only to a last assistant message, always to the buffer", async () => {
    const h = await startedPage();
    h.ctl.update({ messages: [{ role: "assistant", content: "A" }, { role: "user", content: "U" }] });
    appendChunk(h.ctl, { content: "x" });
    expect(h.ctl.state.messages.map((m) => m.content)).toEqual(["A", "U"]);
    expect(h.ctl.answerBuffer).toBe("x");
    h.ctl.update({ messages: [] });
    appendChunk(h.ctl, { content: "y" });
    expect(h.ctl.state.messages).toEqual([]);
    expect(h.ctl.answerBuffer).toBe("xy");
  });

  it("is reset by a newer request, so the older one stores what came after", async () => {
    const h = await startedPage();
    const first = deferred<null>();
    const second = deferred<null>();
    const replies = [first.promise, second.promise];
    h.fake.on("ask_ai", () => replies.shift());
    h.ctl.update({ composer: "one" });
    const running = sendMessage(h.ctl);
    await settle();
    h.fake.emitHost("ai-chunk", { content: "old " });
    expect(h.ctl.answerBuffer).toBe("old ");
    // A finished utterance starts a newer request: it empties the one buffer.
    h.ctl.answerBuffer = "";
    h.fake.emitHost("ai-chunk", { content: "new" });
    first.resolve(null);
    await running;
    const stored = h.fake.callsOf("add_message").filter((c) => c.args.role === "assistant");
    expect(stored.map((c) => c.args.content)).toEqual(["new"]);
    second.resolve(null);
  });
});

describe("copying", () => {
  it("shows the copied mark for 1200 ms from the first click", async () => {
    const h = await startedPage();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    copyMessage(h.ctl, "abc", 2);
    expect(writeText).toHaveBeenCalledWith("abc");
    h.scheduler.advance(500);
    copyMessage(h.ctl, "abc", 2);
    h.scheduler.advance(700);
    expect(h.ctl.state.copiedIndex).toBeNull();
  });

  it("places the context menu inside the window and shows none without a selection", async () => {
    const h = await startedPage();
    const view = { width: 780, height: 512 };
    openContextMenu(h.ctl, { x: 700, y: 500 }, " picked ", view);
    expect(h.ctl.state.contextMenu).toEqual({ x: 650, y: 460, text: " picked " });
    openContextMenu(h.ctl, { x: 10, y: 20 }, "word", view);
    expect(h.ctl.state.contextMenu).toEqual({ x: 10, y: 20, text: "word" });
    openContextMenu(h.ctl, { x: 10, y: 20 }, "   ", view);
    expect(h.ctl.state.contextMenu).toBeNull();
  });
});
