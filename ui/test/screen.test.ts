import { describe, expect, it } from "vitest";
import { deferred, settle, startedPage, type Harness } from "./harness";
import { sendMessage } from "../src/app/chat";

const IMG = (n: number) => `data:image/png;base64,SU1H${n}==`;
const SIGN_IN = "Sign in to use Lumvo, open Settings → Account.";
const PERIOD_30S = 30_000;

type Msg = { role: string; content: string };

/** A signed-in overlay whose capture and recognition commands answer. */
async function screenPage(): Promise<Harness> {
  const h = await startedPage();
  h.fake
    .on("capture_screen", () => IMG(0))
    .on("capture_screen_all", () => [IMG(1), IMG(2)])
    .on("capture_screen_scroll", (a) => Array.from({ length: Number(a.frames) }, (_, i) => IMG(10 + i)))
    .on("ocr_screen", () => "screen text")
    .on("ocr_screen_all", () => "left monitor\nright monitor\n")
    .on("ocr_screen_scroll", () => "page one\npage two\n");
  h.fake.calls.length = 0;
  return h;
}

const SCREEN_COMMANDS = [
  "capture_screen",
  "capture_screen_all",
  "capture_screen_scroll",
  "ocr_screen",
  "ocr_screen_all",
  "ocr_screen_scroll",
];

const screenCalls = (h: Harness) => h.fake.calls.filter((c) => SCREEN_COMMANDS.includes(c.name));

/** The calls of the flows, without the window sizing and account refreshes around them. */
const flowCalls = (h: Harness) =>
  h.fake
    .names()
    .filter((n) => !/^(window|event):/.test(n) && n !== "auth_status" && n !== "account_me");

async function read(h: Harness) {
  h.ctl.slots.readScreen();
  await settle();
}

describe("readScreen", () => {
  it("stores the prefixed question, sends the image with the chat before the read, stores the answer", async () => {
    const h = await screenPage();
    h.fake.on("ask_ai", () => {
      h.fake.emitHost("ai-chunk", { content: "earlier answer" });
      return null;
    });
    h.ctl.update({ composer: "what is on screen" });
    await sendMessage(h.ctl);
    h.fake.on("ask_ai_vision", () => {
      h.fake.emitHost("ai-chunk", { content: "A login " });
      h.fake.emitHost("ai-chunk", { content: "form." });
      return null;
    });
    h.fake.calls.length = 0;
    await read(h);
    expect(flowCalls(h)).toEqual([
      "add_message",
      "capture_screen",
      "ask_ai_vision",
      "add_message",
      "list_conversations",
    ]);
    const [question, answer] = h.fake.callsOf("add_message");
    expect(question.args).toEqual({
      conversationId: 1,
      role: "user",
      content: "🖥️ Read what's on my screen and help me.",
    });
    expect(answer.args.content).toBe("A login form.");
    const [vision] = h.fake.callsOf("ask_ai_vision");
    expect(vision.args).toEqual({
      messages: [
        { role: "user", content: "what is on screen" },
        { role: "assistant", content: "earlier answer" },
      ],
      model: "openai/gpt-5.6-luna-pro",
      prompt: "Read what's on my screen and help me.",
      images: [IMG(0)],
    });
    expect(h.ctl.state.messages.slice(2)).toEqual([
      { role: "user", content: "🖥️ Read what's on my screen and help me." },
      { role: "assistant", content: "A login form." },
    ]);
    expect(h.ctl.state).toMatchObject({ busy: false, screenReading: false });
  });

  it("titles a new conversation with the question, not the prefix, and empties the composer", async () => {
    const h = await screenPage();
    h.ctl.update({ composer: "  " + "w".repeat(60) + " " });
    await read(h);
    expect(h.fake.callsOf("create_conversation")[0].args).toEqual({ title: "w".repeat(48) });
    expect(h.fake.callsOf("add_message")[0].args.content).toBe("🖥️ " + "w".repeat(60));
    expect(h.fake.callsOf("ask_ai_vision")[0].args.prompt).toBe("w".repeat(60));
    expect(h.ctl.state.composer).toBe("");
  });

  it.each([
    { ocrMode: false, allMonitors: false, scrollDepth: 1, command: "capture_screen", args: {} },
    { ocrMode: false, allMonitors: true, scrollDepth: 4, command: "capture_screen_all", args: {} },
    { ocrMode: false, allMonitors: false, scrollDepth: 3, command: "capture_screen_scroll", args: { frames: 3 } },
    { ocrMode: true, allMonitors: false, scrollDepth: 1, command: "ocr_screen", args: {} },
    { ocrMode: true, allMonitors: true, scrollDepth: 3, command: "ocr_screen_all", args: {} },
    { ocrMode: true, allMonitors: false, scrollDepth: 6, command: "ocr_screen_scroll", args: { frames: 6 } },
  ])(
    "ocrMode $ocrMode, allMonitors $allMonitors, scrollDepth $scrollDepth reads with $command",
    async ({ command, args, ...settings }) => {
      const h = await screenPage();
      h.ctl.update(settings);
      await read(h);
      expect(screenCalls(h).map((c) => [c.name, c.args])).toEqual([[command, args]]);
      const asked = h.fake.names().filter((n) => n === "ask_ai" || n === "ask_ai_vision");
      expect(asked).toEqual([settings.ocrMode ? "ask_ai" : "ask_ai_vision"]);
    },
  );

  it("sends every image of all monitors in order", async () => {
    const h = await screenPage();
    h.ctl.update({ allMonitors: true });
    await read(h);
    expect(h.fake.callsOf("ask_ai_vision")[0].args.images).toEqual([IMG(1), IMG(2)]);
  });

  it("in OCR mode appends the recognised text to the question and sends no system prompt", async () => {
    const h = await screenPage();
    h.ctl.update({
      ocrMode: true,
      composer: "explain the error",
      messages: [{ role: "assistant", content: "before" }],
    });
    await read(h);
    const [request] = h.fake.callsOf("ask_ai");
    expect(request.args.messages).toEqual([
      { role: "assistant", content: "before" },
      { role: "user", content: "explain the error\n\n--- Screen text (OCR) ---\nscreen text" },
    ]);
    // Only the question is stored, never the screen's text.
    const stored = h.fake.callsOf("add_message").map((c) => c.args.content as string);
    expect(stored.some((c) => c.includes("screen text"))).toBe(false);
  });

  it("marks the read in progress until the capture returns, busy until the answer ends", async () => {
    const h = await screenPage();
    const capture = deferred<string>();
    const answer = deferred<null>();
    h.fake.on("capture_screen", () => capture.promise).on("ask_ai_vision", () => answer.promise);
    h.ctl.update({ error: "old failure" });
    h.ctl.slots.readScreen();
    await settle();
    expect(h.ctl.state).toMatchObject({ screenReading: true, busy: true, error: null });
    capture.resolve(IMG(5));
    await settle();
    expect(h.ctl.state).toMatchObject({ screenReading: false, busy: true });
    answer.resolve(null);
    await settle();
    expect(h.ctl.state.busy).toBe(false);
  });

  it("does nothing while a reply runs, and a second trigger during the first read is dropped", async () => {
    const h = await screenPage();
    h.ctl.update({ busy: true });
    h.fake.emitHost("screen-capture-requested");
    await settle();
    expect(flowCalls(h)).toEqual([]);
    h.ctl.update({ busy: false });
    h.fake.emitHost("screen-capture-requested");
    h.fake.emitHost("screen-capture-requested");
    await settle();
    expect(h.fake.callsOf("capture_screen")).toHaveLength(1);
    expect(h.fake.callsOf("add_message").filter((c) => c.args.role === "user")).toHaveLength(1);
  });

  it("shows the sign-in text while signed out and starts nothing", async () => {
    const h = await screenPage();
    h.ctl.update({ account: { signed_in: false } });
    await read(h);
    expect(h.ctl.state.error).toBe(SIGN_IN);
    expect(h.fake.callsOf("create_conversation")).toHaveLength(0);
    expect(screenCalls(h)).toHaveLength(0);
  });

  it("captures nothing when the question cannot be stored", async () => {
    const h = await screenPage();
    h.fake.fail("add_message", "database is locked");
    h.ctl.update({ composer: "keep me" });
    await read(h);
    expect(h.ctl.state).toMatchObject({ error: "database is locked", composer: "keep me", messages: [] });
    expect(screenCalls(h)).toHaveLength(0);
  });

  it("keeps the stored question with an empty answer when recognition fails, and asks nothing", async () => {
    const h = await screenPage();
    const text = "OCR engine unavailable, install the tesseract-ocr-eng package.";
    h.fake.fail("ocr_screen", text);
    h.ctl.update({ ocrMode: true });
    await read(h);
    expect(h.ctl.state).toMatchObject({ error: text, busy: false, screenReading: false });
    expect(h.ctl.state.messages).toEqual([
      { role: "user", content: "🖥️ Read what's on my screen and help me." },
      { role: "assistant", content: "" },
    ]);
    expect(h.fake.callsOf("ask_ai")).toHaveLength(0);
    expect(h.fake.callsOf("add_message")).toHaveLength(1);
  });

  it("keeps a partial answer unstored when the vision request fails", async () => {
    const h = await screenPage();
    h.fake.on("ask_ai_vision", () => {
      h.fake.emitHost("ai-chunk", { content: "Half" });
      throw "Request failed: 429 Too Many Requests";
    });
    await read(h);
    expect(h.ctl.state.error).toBe("Request failed: 429 Too Many Requests");
    expect(h.ctl.state.messages.at(-1)).toEqual({ role: "assistant", content: "Half" });
    expect(h.fake.callsOf("add_message")).toHaveLength(1);
  });
});

describe("continuous read", () => {
  const reads = (h: Harness) => h.fake.callsOf("capture_screen").length;

  it("reads at once, then every intervalSec, and stops when switched off", async () => {
    const h = await screenPage();
    h.fake.emitHost("toggle-continuous-requested");
    await settle();
    expect(h.ctl.state.continuousRead).toBe(true);
    expect(reads(h)).toBe(1);
    h.scheduler.advance(PERIOD_30S - 1);
    await settle();
    expect(reads(h)).toBe(1);
    h.scheduler.advance(1);
    await settle();
    expect(reads(h)).toBe(2);
    h.scheduler.advance(PERIOD_30S);
    await settle();
    expect(reads(h)).toBe(3);
    h.ctl.slots.toggleContinuousRead();
    h.scheduler.advance(10 * PERIOD_30S);
    await settle();
    expect(reads(h)).toBe(3);
    expect(h.ctl.state.continuousRead).toBe(false);
  });

  it("never reads faster than every 5 seconds", async () => {
    const h = await screenPage();
    h.ctl.update({ intervalSec: 2 });
    h.ctl.slots.toggleContinuousRead();
    await settle();
    h.scheduler.advance(4_999);
    await settle();
    expect(reads(h)).toBe(1);
    h.scheduler.advance(1);
    await settle();
    expect(reads(h)).toBe(2);
  });

  it.each([
    { from: 30, to: 15, after: 20_000, period: 15_000 },
    // Both under the floor: the period stays 5 s, yet the change still restarts it.
    { from: 2, to: 4, after: 3_000, period: 5_000 },
  ])("restarts the period when intervalSec changes from $from to $to", async ({ from, to, after, period }) => {
    const h = await screenPage();
    h.ctl.update({ intervalSec: from });
    h.ctl.slots.toggleContinuousRead();
    await settle();
    h.scheduler.advance(after);
    h.fake.emitHost("settings-changed", { intervalSec: to });
    h.scheduler.advance(period - 1);
    await settle();
    expect(reads(h)).toBe(1);
    h.scheduler.advance(1);
    await settle();
    expect(reads(h)).toBe(2);
  });

  it("keeps its period when the settings arrive with the same interval", async () => {
    const h = await screenPage();
    h.ctl.slots.toggleContinuousRead();
    await settle();
    h.scheduler.advance(20_000);
    h.fake.emitHost("settings-changed", { intervalSec: 30, ocrMode: false });
    h.scheduler.advance(PERIOD_30S - 20_000);
    await settle();
    expect(reads(h)).toBe(2);
  });

  it("takes the composer text of each tick's moment, and skips ticks while busy", async () => {
    const h = await screenPage();
    h.ctl.slots.toggleContinuousRead();
    await settle();
    h.ctl.update({ composer: "what changed?" });
    h.scheduler.advance(PERIOD_30S);
    await settle();
    expect(h.fake.callsOf("ask_ai_vision").at(-1)!.args.prompt).toBe("what changed?");
    expect(h.ctl.state.composer).toBe("");
    h.ctl.update({ busy: true });
    h.scheduler.advance(PERIOD_30S);
    await settle();
    expect(reads(h)).toBe(2);
    h.ctl.update({ busy: false });
    h.scheduler.advance(PERIOD_30S);
    await settle();
    expect(reads(h)).toBe(3);
  });

  it("stays on while signed out, showing the sign-in text, and reads once signed in", async () => {
    const h = await screenPage();
    h.ctl.update({ account: { signed_in: false } });
    h.fake.emitHost("toggle-continuous-requested");
    await settle();
    expect(h.ctl.state).toMatchObject({ continuousRead: true, error: SIGN_IN });
    h.scheduler.advance(PERIOD_30S);
    await settle();
    expect(reads(h)).toBe(0);
    h.ctl.update({ account: { signed_in: true } });
    h.scheduler.advance(PERIOD_30S);
    await settle();
    expect(reads(h)).toBe(1);
  });

  it("acts on the hotkeys in the main window only", async () => {
    const main = await screenPage();
    const settings = await startedPage({ label: "settings", hub: main.fake.hub });
    main.fake.emitHost("toggle-continuous-requested");
    main.fake.emitHost("screen-capture-requested");
    await settle();
    expect(settings.ctl.state.continuousRead).toBe(false);
    expect(settings.fake.callsOf("capture_screen")).toHaveLength(0);
    expect(main.ctl.state.continuousRead).toBe(true);
  });
});

describe("manual scroll capture", () => {
  /** Each tick's recognition answers the next text of the list (the last one repeats). */
  function scriptScreens(h: Harness, texts: string[]) {
    let i = 0;
    h.fake.on("ocr_screen", () => texts[Math.min(i++, texts.length - 1)]);
    let shot = 0;
    h.fake.on("capture_screen", () => IMG(100 + shot++));
  }

  async function tick(h: Harness, n = 1) {
    for (let i = 0; i < n; i++) {
      h.scheduler.advance(800);
      await settle();
    }
  }

  async function toggle(h: Harness) {
    h.ctl.slots.toggleScrollCapture();
    await settle();
  }

  it("keeps each new screenful, skips repeats and wordless views, and sends the texts", async () => {
    const h = await screenPage();
    h.ctl.update({ ocrMode: true });
    scriptScreens(h, [
      "Chapter one begins here",
      "here begins one chapter", // same words in another order
      "Глава два", // no a-z letters or digits
      "Chapter two: the middle",
      "Chapter one begins here", // back to an earlier view: kept again
    ]);
    await toggle(h);
    expect(h.ctl.state).toMatchObject({ scrollCapture: true, clickThrough: true, scrollViews: 0 });
    expect(h.fake.callsOf("set_click_through").map((c) => c.args)).toEqual([{ enabled: true }]);
    await tick(h, 5);
    expect(h.ctl.state.scrollViews).toBe(3);
    await toggle(h);
    expect(h.ctl.state).toMatchObject({ scrollCapture: false, clickThrough: false, busy: false });
    expect(h.fake.callsOf("set_click_through").map((c) => c.args)).toEqual([
      { enabled: true },
      { enabled: false },
    ]);
    const [request] = h.fake.callsOf("ask_ai");
    expect((request.args.messages as Msg[]).at(-1)).toEqual({
      role: "user",
      content:
        "Read everything I scrolled through and help me.\n\n--- Screen text (OCR, 3 views) ---\n" +
        "Chapter one begins here\n\nChapter two: the middle\n\nChapter one begins here",
    });
    expect(h.fake.callsOf("add_message")[0].args.content).toBe(
      "🖥️ Read everything I scrolled through and help me.",
    );
    // No tick runs after the finish.
    await tick(h, 3);
    expect(h.fake.callsOf("ocr_screen")).toHaveLength(5);
  });

  it("in image mode takes a capture after each new recognition and sends them in order", async () => {
    const h = await screenPage();
    scriptScreens(h, ["first page", "first page", "second page"]);
    await toggle(h);
    await tick(h, 3);
    h.ctl.update({ composer: "summarise" });
    await toggle(h);
    const [vision] = h.fake.callsOf("ask_ai_vision");
    expect(vision.args).toMatchObject({ prompt: "summarise", images: [IMG(100), IMG(101)], messages: [] });
    expect(h.ctl.state.composer).toBe("");
  });

  it("says views also for one view", async () => {
    const h = await screenPage();
    h.ctl.update({ ocrMode: true });
    scriptScreens(h, ["only one"]);
    await toggle(h);
    await tick(h);
    expect(h.ctl.state.scrollViews).toBe(1);
    await toggle(h);
    const content = (h.fake.callsOf("ask_ai")[0].args.messages as Msg[]).at(-1)!.content;
    expect(content).toContain("--- Screen text (OCR, 1 views) ---\nonly one");
  });

  it.each([
    { ocrMode: true, max: 24 },
    { ocrMode: false, max: 8 },
  ])("stops keeping views at $max with ocrMode $ocrMode", async ({ ocrMode, max }) => {
    const h = await screenPage();
    h.ctl.update({ ocrMode });
    scriptScreens(h, Array.from({ length: 40 }, (_, i) => `view number ${i} alpha${i} beta${i}`));
    await toggle(h);
    await tick(h, max + 5);
    expect(h.ctl.state.scrollViews).toBe(max);
    expect(h.fake.callsOf("ocr_screen")).toHaveLength(max);
  });

  it("sends nothing when no view was kept and only restores click-through", async () => {
    const h = await screenPage();
    scriptScreens(h, ["   ", "中文"]);
    await toggle(h);
    await tick(h, 2);
    await toggle(h);
    expect(h.fake.callsOf("create_conversation")).toHaveLength(0);
    expect(h.fake.callsOf("ask_ai_vision")).toHaveLength(0);
    expect(h.ctl.state).toMatchObject({ clickThrough: false, messages: [] });
  });

  it("leaves click-through on when it was on at the start", async () => {
    const h = await screenPage();
    h.fake.emitHost("click-through-changed", true);
    await toggle(h);
    await toggle(h);
    expect(h.fake.callsOf("set_click_through")).toHaveLength(0);
    expect(h.ctl.state.clickThrough).toBe(true);
  });

  it("shows a failing tick and goes on; a failed capture keeps nothing for that view", async () => {
    const h = await screenPage();
    let ocr = 0;
    h.fake.on("ocr_screen", () => {
      if (ocr++ === 0) throw "screen capture failed";
      return `page ${ocr}`;
    });
    let shots = 0;
    h.fake.on("capture_screen", () => {
      if (shots++ === 0) throw "XShmGetImage failed";
      return IMG(shots);
    });
    await toggle(h);
    await tick(h);
    expect(h.ctl.state.error).toBe("screen capture failed");
    await tick(h);
    expect(h.ctl.state).toMatchObject({ error: "XShmGetImage failed", scrollViews: 0 });
    await tick(h);
    expect(h.ctl.state.scrollViews).toBe(1);
    await toggle(h);
    // A tick's error stays shown through the finish.
    expect(h.ctl.state.error).toBe("XShmGetImage failed");
    expect(h.fake.callsOf("ask_ai_vision")[0].args.images).toEqual([IMG(2)]);
  });

  it("skips ticks while one is still recognising, and drops a view that outlives its capture", async () => {
    const h = await screenPage();
    h.ctl.update({ ocrMode: true });
    const slow = deferred<string>();
    h.fake.on("ocr_screen", () => slow.promise);
    await toggle(h);
    await tick(h, 3);
    expect(h.fake.callsOf("ocr_screen")).toHaveLength(1);
    await toggle(h);
    slow.resolve("late words");
    await settle();
    expect(h.ctl.state.scrollViews).toBe(0);
    expect(h.fake.callsOf("ask_ai")).toHaveLength(0);
  });

  it("does not start while busy or signed out", async () => {
    const h = await screenPage();
    h.ctl.update({ busy: true });
    await toggle(h);
    expect(h.ctl.state.scrollCapture).toBe(false);
    h.ctl.update({ busy: false, account: { signed_in: false } });
    await toggle(h);
    expect(h.ctl.state).toMatchObject({ scrollCapture: false, error: SIGN_IN });
    expect(h.fake.callsOf("set_click_through")).toHaveLength(0);
  });

  it("drops the views when the question cannot be stored", async () => {
    const h = await screenPage();
    scriptScreens(h, ["some words"]);
    await toggle(h);
    await tick(h);
    h.fake.fail("create_conversation", "no such table: conversations");
    await toggle(h);
    expect(h.ctl.state.error).toBe("no such table: conversations");
    expect(h.fake.callsOf("ask_ai_vision")).toHaveLength(0);
    h.fake.on("create_conversation", () => 9);
    await toggle(h);
    await toggle(h);
    expect(h.fake.callsOf("ask_ai_vision")).toHaveLength(0);
  });

  it("sends the views of the finishing mode, or of the other kind when there are no others", async () => {
    const h = await screenPage();
    scriptScreens(h, ["alpha words", "beta words here", "gamma words there"]);
    await toggle(h);
    await tick(h); // image view
    h.ctl.update({ ocrMode: true });
    await tick(h, 2); // two text views
    await toggle(h);
    const content = (h.fake.callsOf("ask_ai")[0].args.messages as Msg[]).at(-1)!.content;
    expect(content).toContain("(OCR, 2 views)");
    expect(h.fake.callsOf("ask_ai_vision")).toHaveLength(0);

    const g = await screenPage();
    g.ctl.update({ ocrMode: true });
    scriptScreens(g, ["alpha words"]);
    await toggle(g);
    await tick(g);
    g.ctl.update({ ocrMode: false });
    await toggle(g);
    expect(g.fake.callsOf("ask_ai")).toHaveLength(1);
  });
});
