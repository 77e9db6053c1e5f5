import { describe, expect, it } from "vitest";
import { deferred, settle, startedPage, type Harness } from "./harness";
import { DEFAULT_MODE_PROMPTS } from "../src/app/modes";

const SIGN_IN = "Sign in to use Lumvo, open Settings → Account.";

type Msg = { role: string; content: string };

const chat = (n: number): Msg[] =>
  Array.from({ length: n }, (_, i) => ({
    role: i % 2 === 0 ? "user" : "assistant",
    content: `message ${i + 1}`,
  }));

async function utter(h: Harness, text: string) {
  h.fake.emitHost("transcript-chunk", text);
  await settle();
}

describe("toggleListening", () => {
  it("turns on at the click, before the host answers, and clears the error text", async () => {
    const h = await startedPage();
    const start = deferred<null>();
    h.fake.on("start_listening", () => start.promise);
    h.ctl.update({ error: "old failure" });
    h.ctl.slots.toggleListening();
    expect(h.ctl.state).toMatchObject({ listening: true, error: null });
    start.resolve(null);
    await settle();
    expect(h.ctl.state.listening).toBe(true);
    expect(h.fake.callsOf("start_listening")).toHaveLength(1);
  });

  it("turns off again with the reason when start_listening fails", async () => {
    const h = await startedPage();
    h.fake.fail("start_listening", "Session expired, sign in again (Settings → Account).");
    h.fake.emitHost("toggle-listen-requested");
    await settle();
    expect(h.ctl.state).toMatchObject({
      listening: false,
      error: "Session expired, sign in again (Settings → Account).",
    });
  });

  it("switching off clears the caption at once, before stop_listening answers", async () => {
    const h = await startedPage();
    const stop = deferred<null>();
    h.fake.on("stop_listening", () => stop.promise);
    h.fake.emitHost("listening-changed", true);
    h.fake.emitHost("transcript-partial", "so the plan is");
    expect(h.ctl.state.caption).toBe("so the plan is");
    h.ctl.slots.toggleListening();
    expect(h.ctl.state).toMatchObject({ listening: false, caption: "" });
    expect(h.fake.callsOf("stop_listening")).toHaveLength(1);
    expect(h.fake.callsOf("start_listening")).toHaveLength(0);
    stop.resolve(null);
    await settle();
  });

  it("starts nothing while signed out and shows the sign-in text", async () => {
    const h = await startedPage();
    h.fake.on("auth_status", () => false);
    h.fake.emitHost("auth-changed", false);
    await settle();
    h.fake.emitHost("toggle-listen-requested");
    await settle();
    expect(h.ctl.state).toMatchObject({ listening: false, error: SIGN_IN });
    expect(h.fake.callsOf("start_listening")).toHaveLength(0);
  });

  it("follows the host's listening events, the settings window too", async () => {
    const main = await startedPage();
    const settings = await startedPage({ label: "settings", hub: main.fake.hub });
    main.fake.emitHost("listening-changed", true);
    main.fake.emitHost("transcript-partial", "hello there");
    for (const h of [main, settings])
      expect(h.ctl.state).toMatchObject({ listening: true, caption: "hello there" });
    main.fake.emitHost("listening-error", "Deepgram: connection reset");
    main.fake.emitHost("listening-changed", false);
    expect(main.ctl.state).toMatchObject({
      listening: false,
      caption: "",
      error: "Deepgram: connection reset",
    });
    // The settings window's page starts nothing on the hotkey.
    main.fake.emitHost("toggle-listen-requested");
    await settle();
    expect(settings.fake.callsOf("start_listening")).toHaveLength(0);
    expect(main.fake.callsOf("start_listening")).toHaveLength(1);
  });
});

describe("answerTranscript", () => {
  it("stores the utterance, asks with the system prompt and stores the answer", async () => {
    const h = await startedPage();
    h.fake.on("ask_ai", () => {
      h.fake.emitHost("ai-chunk", { content: "Say yes." });
      return null;
    });
    h.fake.emitHost("transcript-partial", "can you start");
    const utterance = "Can you start on Monday and lead the migration of the billing service?";
    await utter(h, `  ${utterance}\n`);
    expect(h.ctl.state.caption).toBe("");
    expect(h.fake.callsOf("create_conversation")[0].args).toEqual({ title: utterance.slice(0, 48) });
    const stored = h.fake.callsOf("add_message").map((c) => [c.args.role, c.args.content]);
    expect(stored).toEqual([
      ["user", "🎧 " + utterance],
      ["assistant", "Say yes."],
    ]);
    const [request] = h.fake.callsOf("ask_ai");
    expect(request.args).toEqual({
      messages: [
        { role: "system", content: DEFAULT_MODE_PROMPTS.general },
        { role: "user", content: "🎧 " + utterance },
      ],
      model: "openai/gpt-5.6-luna-pro",
    });
    expect(h.ctl.state.messages).toEqual([
      { role: "user", content: "🎧 " + utterance },
      { role: "assistant", content: "Say yes." },
    ]);
    expect(h.ctl.state.busy).toBe(false);
  });

  it.each([
    { before: 20, sent: 8 },
    { before: 8, sent: 8 },
    { before: 3, sent: 3 },
    { before: 0, sent: 0 },
  ])("in a chat of $before messages sends the $sent latest and the new one", async ({ before, sent }) => {
    const h = await startedPage();
    h.ctl.update({ messages: chat(before), conversationId: 5 });
    await utter(h, "next question");
    const messages = h.fake.callsOf("ask_ai")[0].args.messages as Msg[];
    expect(messages[0].role).toBe("system");
    expect(messages.slice(1)).toEqual([
      ...chat(before).slice(before - sent),
      { role: "user", content: "🎧 next question" },
    ]);
    expect(h.fake.callsOf("create_conversation")).toHaveLength(0);
    expect(h.ctl.state.messages).toHaveLength(before + 2);
  });

  it("sends no system message when the mode's prompt is empty", async () => {
    const h = await startedPage();
    h.fake.emitHost("settings-changed", { modePrompts: { general: "   " } });
    await utter(h, "hi");
    expect(h.fake.callsOf("ask_ai")[0].args.messages).toEqual([{ role: "user", content: "🎧 hi" }]);
  });

  it.each([
    { name: "white space only", text: " \n\t ", signedIn: true },
    { name: "signed out", text: "what now", signedIn: false },
  ])("clears the caption and does nothing else for $name", async ({ text, signedIn }) => {
    const h = await startedPage();
    if (!signedIn) h.ctl.update({ account: { signed_in: false } });
    h.fake.emitHost("transcript-partial", "partial words");
    h.fake.calls.length = 0;
    await utter(h, text);
    expect(h.ctl.state).toMatchObject({ caption: "", error: null, messages: [] });
    expect(h.fake.names().filter((n) => !n.includes(":"))).toEqual([]);
  });

  it("answers while a reply runs, leaves composer and error text, clears busy only after the newest", async () => {
    const h = await startedPage();
    const answers = [deferred<null>(), deferred<null>()];
    const pending = [...answers];
    h.fake.on("ask_ai", () => pending.shift()!.promise);
    h.ctl.update({ composer: "draft", error: "earlier failure", busy: true });
    await utter(h, "first question");
    await utter(h, "second question");
    expect(h.fake.callsOf("ask_ai")).toHaveLength(2);
    expect(h.fake.callsOf("create_conversation")).toHaveLength(1);
    const questions = h.fake.callsOf("add_message").map((c) => c.args.content);
    expect(questions).toEqual(["🎧 first question", "🎧 second question"]);
    const second = h.fake.callsOf("ask_ai")[1].args.messages as Msg[];
    expect(second.slice(1).map((m) => m.content)).toEqual(["🎧 first question", "", "🎧 second question"]);

    h.fake.emitHost("ai-chunk", { content: "Answer two" });
    answers[0].resolve(null); // the older stream ends when the newer one starts
    await settle();
    expect(h.ctl.state.busy).toBe(true);
    answers[1].resolve(null);
    await settle();
    expect(h.ctl.state).toMatchObject({ busy: false, composer: "draft", error: "earlier failure" });
    expect(h.ctl.state.messages.map((m) => m.content)).toEqual([
      "🎧 first question",
      "",
      "🎧 second question",
      "Answer two",
    ]);
  });

  it("puts two utterances that arrive together into one conversation and keeps both in the chat", async () => {
    const h = await startedPage();
    const created = deferred<number>();
    h.fake.on("create_conversation", () => created.promise);
    h.fake.emitHost("transcript-chunk", "one");
    h.fake.emitHost("transcript-chunk", "two");
    created.resolve(3);
    await settle();
    expect(h.fake.callsOf("create_conversation")).toHaveLength(1);
    expect(h.fake.callsOf("add_message").map((c) => c.args.conversationId)).toEqual([3, 3]);
    expect(h.ctl.state.messages.filter((m) => m.role === "user").map((m) => m.content)).toEqual([
      "🎧 one",
      "🎧 two",
    ]);
  });

  it("shows a failing history command and asks nothing", async () => {
    const h = await startedPage();
    h.fake.fail("create_conversation", "database disk image is malformed");
    await utter(h, "hello");
    expect(h.ctl.state.error).toBe("database disk image is malformed");
    expect(h.fake.callsOf("ask_ai")).toHaveLength(0);
    expect(h.ctl.state.messages).toEqual([]);
  });

  it("keeps a partial answer unstored when the request fails", async () => {
    const h = await startedPage();
    h.fake.on("ask_ai", () => {
      h.fake.emitHost("ai-chunk", { content: "I'd say" });
      throw "Request failed: 500 Internal Server Error";
    });
    await utter(h, "hello");
    expect(h.ctl.state).toMatchObject({ busy: false, error: "Request failed: 500 Internal Server Error" });
    expect(h.ctl.state.messages.at(-1)).toEqual({ role: "assistant", content: "I'd say" });
    expect(h.fake.callsOf("add_message")).toHaveLength(1);
  });

  it("is answered in the main window only", async () => {
    const main = await startedPage();
    const settings = await startedPage({ label: "settings", hub: main.fake.hub });
    await utter(main, "hello");
    expect(main.fake.callsOf("ask_ai")).toHaveLength(1);
    expect(settings.fake.callsOf("ask_ai")).toHaveLength(0);
    expect(settings.ctl.state.messages).toEqual([]);
  });
});
