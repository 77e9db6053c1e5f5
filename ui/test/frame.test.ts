import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeHub, makePage, settle, startedPage, type Harness } from "./harness";
import { sendMessage, clearChat } from "../src/app/chat";
import { openConversation } from "../src/app/history";
import { requestSignIn } from "../src/app/account";

beforeEach(() => {
  document.documentElement.className = "";
  document.documentElement.removeAttribute("style");
});

describe("start sequence", () => {
  it("runs the start chain strictly in order and marks the settings loaded last", async () => {
    const { fake, ctl } = await startedPage();
    const names = fake
      .names()
      .filter((n) => !n.startsWith("window:") && !n.startsWith("updater:") && n !== "app:version");
    const chain = names.filter((n) => n !== "reveal_main" && n !== "event:emit");
    expect(chain.slice(0, 11)).toEqual([
      "store:load",
      ...Array(9).fill("store:get"),
      "set_content_protection",
    ]);
    expect(fake.callsOf("store:get").map((c) => c.args.key)).toEqual([
      "opacity",
      "fieldOpacity",
      "model",
      "ocrMode",
      "intervalSec",
      "scrollDepth",
      "allMonitors",
      "mode",
      "modePrompts",
    ]);
    expect(fake.callsOf("set_content_protection")[0].args).toEqual({ enabled: true });
    expect(chain.slice(11, 13).sort()).toEqual(["auth_status", "list_conversations"]);
    expect(ctl.state.settingsLoaded).toBe(true);
    // At the settings-loaded mark both opacities are written once.
    expect(fake.callsOf("store:set").map((c) => [c.args.key, c.args.value])).toEqual([
      ["opacity", 0.92],
      ["fieldOpacity", 0.5],
    ]);
  });

  it("sizes the main window for the sign-in card at once and reveals it on the first frame", () => {
    const { fake, scheduler } = makePage();
    expect(fake.callsOf("window:set_size")[0].args).toEqual({ width: 780, height: 470 });
    expect(fake.callsOf("reveal_main")).toHaveLength(0);
    scheduler.runFrame();
    expect(fake.callsOf("reveal_main")).toHaveLength(1);
  });

  it("goes on after a failing set_content_protection and a failing reveal", async () => {
    const { fake, ctl, scheduler } = makePage({}, false);
    fake.fail("set_content_protection", "boom").fail("reveal_main", "nope");
    ctl.mount();
    scheduler.runFrame();
    await settle();
    expect(ctl.state.settingsLoaded).toBe(true);
    expect(ctl.state.account).toMatchObject({ signed_in: true, email: "ada@example.test" });
    expect(ctl.state.error).toBeNull();
  });

  it("registers the ten host listeners in both windows, plus its own window events", async () => {
    const main = await startedPage();
    const settings = await startedPage({ label: "settings" });
    for (const event of [
      "ai-chunk",
      "click-through-changed",
      "screen-capture-requested",
      "toggle-listen-requested",
      "toggle-continuous-requested",
      "transcript-chunk",
      "transcript-partial",
      "listening-changed",
      "listening-error",
      "auth-changed",
    ]) {
      expect(main.fake.listenerCount(event), event).toBe(1);
      expect(settings.fake.listenerCount(event), event).toBe(1);
    }
    expect(main.fake.listenerCount("settings-closed")).toBe(1);
    expect(main.fake.listenerCount("settings-changed")).toBe(1);
    expect(main.fake.listenerCount("account-sync")).toBe(0);
    expect(settings.fake.listenerCount("account-sync")).toBe(1);
    expect(settings.fake.listenerCount("settings-changed")).toBe(0);
    expect(document.documentElement.classList.contains("settings-window")).toBe(true);
  });

  it("keeps the initial values after a failed store load and never writes the store", async () => {
    const hub = new FakeHub();
    hub.storeLoadError = "expected value at line 1 column 1";
    hub.store.set("opacity", 0.5);
    const { fake, ctl } = await startedPage({ hub });
    expect(ctl.state.opacity).toBe(0.92);
    expect(ctl.state.settingsLoaded).toBe(true);
    expect(ctl.state.account).not.toBeNull();
    expect(fake.callsOf("list_conversations")).toHaveLength(1);
    ctl.update({ opacity: 0.4 });
    hub.storeLoadError = null; // even once the store would answer again
    ctl.update({ fieldOpacity: 0.3 });
    await settle();
    expect(fake.callsOf("store:set")).toHaveLength(0);
    expect(document.documentElement.style.getPropertyValue("--panel-alpha")).toBe("0.4");
  });

  it("mirrors the two opacities into the root style variables", async () => {
    const { ctl } = await startedPage();
    const style = document.documentElement.style;
    expect(style.getPropertyValue("--panel-alpha")).toBe("0.92");
    ctl.update({ opacity: 0.6, fieldOpacity: 0.25 });
    expect(style.getPropertyValue("--panel-alpha")).toBe("0.6");
    expect(style.getPropertyValue("--field-alpha")).toBe("0.25");
  });
});

describe("host events", () => {
  it("applies every listener's effect", async () => {
    const { fake, ctl } = await startedPage();
    ctl.update({ messages: [{ role: "assistant", content: "a" }] });
    fake.emitHost("ai-chunk", { content: "b" });
    expect(ctl.state.messages[0].content).toBe("ab");
    fake.emitHost("click-through-changed", true);
    expect(ctl.state.clickThrough).toBe(true);
    fake.emitHost("listening-changed", true);
    fake.emitHost("transcript-partial", "hello th");
    expect(ctl.state).toMatchObject({ listening: true, caption: "hello th" });
    fake.emitHost("listening-changed", false);
    expect(ctl.state).toMatchObject({ listening: false, caption: "" });
    fake.emitHost("listening-error", "Deepgram closed the session");
    expect(ctl.state.error).toBe("Deepgram closed the session");

    fake.on("auth_status", () => false);
    fake.emitHost("auth-changed", true); // payload not read
    await settle();
    expect(ctl.state.account).toEqual({ signed_in: false });
  });

  it("routes hotkey events and utterances to the flow slots in the main window only", async () => {
    const main = await startedPage();
    const settings = await startedPage({ label: "settings", hub: main.fake.hub });
    for (const h of [main, settings]) {
      h.ctl.slots.readScreen = vi.fn();
      h.ctl.slots.toggleListening = vi.fn();
      h.ctl.slots.toggleContinuousRead = vi.fn();
      h.ctl.slots.answerTranscript = vi.fn();
    }
    main.fake.emitHost("screen-capture-requested");
    main.fake.emitHost("toggle-listen-requested");
    main.fake.emitHost("toggle-continuous-requested");
    main.fake.emitHost("transcript-chunk", "what is a closure");
    expect(main.ctl.slots.readScreen).toHaveBeenCalledTimes(1);
    expect(main.ctl.slots.toggleListening).toHaveBeenCalledTimes(1);
    expect(main.ctl.slots.toggleContinuousRead).toHaveBeenCalledTimes(1);
    expect(main.ctl.slots.answerTranscript).toHaveBeenCalledWith("what is a closure");
    expect(settings.ctl.slots.readScreen).not.toHaveBeenCalled();
    expect(settings.ctl.slots.toggleListening).not.toHaveBeenCalled();
    expect(settings.ctl.slots.toggleContinuousRead).not.toHaveBeenCalled();
    expect(settings.ctl.slots.answerTranscript).not.toHaveBeenCalled();
  });

  it("keeps the answer in the overlay alone: the settings window, where no flow runs, keeps none", async () => {
    const main = await startedPage();
    const settings = await startedPage({ label: "settings", hub: main.fake.hub });
    for (const piece of ["one ", "two ", "three"]) main.fake.emitHost("ai-chunk", { content: piece });
    expect(main.ctl.answerBuffer).toBe("one two three");
    expect(settings.ctl.answerBuffer).toBe("");
    expect(settings.ctl.state.messages).toEqual([]);
  });

  it("ignores payloads of the wrong type", async () => {
    const { fake, ctl } = await startedPage();
    fake.emitHost("click-through-changed", "yes");
    fake.emitHost("listening-changed", 1);
    fake.emitHost("ai-chunk", { content: 5 });
    expect(ctl.state).toMatchObject({ clickThrough: false, listening: false });
    expect(ctl.answerBuffer).toBe("");
  });
});

describe("flows loaded after the first frame", () => {
  const listeningCalls = (h: Harness) => h.fake.names().filter((n) => n.endsWith("_listening"));

  it("runs the hotkeys that come before them once they are in, each in its turn", async () => {
    const h = makePage();
    h.fake.emitHost("toggle-listen-requested");
    h.fake.emitHost("toggle-listen-requested");
    expect(h.ctl.state.listening).toBe(false);
    expect(listeningCalls(h)).toEqual([]);
    await h.ctl.loadFlows();
    await settle();
    expect(listeningCalls(h)).toEqual(["start_listening", "stop_listening"]);
    expect(h.ctl.state.listening).toBe(false);
  });

  it("are never created for a page disposed while they load", async () => {
    const h = makePage();
    const loading = h.ctl.loadFlows();
    h.ctl.slots.readScreen();
    h.ctl.slots.toggleListening();
    h.ctl.dispose();
    expect(await loading).toBeNull();
    await settle();
    expect(h.fake.callsOf("capture_screen")).toHaveLength(0);
    expect(listeningCalls(h)).toEqual([]);
  });
});

describe("error banner", () => {
  const ERROR = "Session expired, sign in again (Settings → Account).";

  it("is cleared by exactly the clearing actions", async () => {
    const { fake, ctl } = await startedPage();
    const cases: [string, () => Promise<void> | void][] = [
      ["a sent question", async () => {
        ctl.update({ composer: "hi" });
        await sendMessage(ctl);
      }],
      ["clear chat", () => clearChat(ctl)],
      ["opening a conversation", () => openConversation(ctl, 3)],
      ["a sign-in", () => requestSignIn(ctl)],
    ];
    for (const [name, action] of cases) {
      fake.emitHost("listening-error", ERROR);
      expect(ctl.state.error).toBe(ERROR);
      await action();
      expect(ctl.state.error, name).toBeNull();
    }
  });

  it("stays across other successful calls and is replaced by a new error", async () => {
    const { fake, ctl } = await startedPage();
    fake.emitHost("listening-error", "first");
    fake.emitHost("auth-changed", true);
    fake.emitHost("click-through-changed", true);
    await settle();
    expect(ctl.state.error).toBe("first");
    fake.emitHost("listening-error", "second");
    expect(ctl.state.error).toBe("second");
  });

  it("keeps the question's text and the chat when storing the question fails", async () => {
    const { fake, ctl } = await startedPage();
    fake.fail("add_message", "no such table: messages");
    ctl.update({ composer: "  keep me " });
    await sendMessage(ctl);
    expect(ctl.state).toMatchObject({
      error: "no such table: messages",
      composer: "  keep me ",
      messages: [],
      busy: false,
    });
    expect(fake.callsOf("ask_ai")).toHaveLength(0);
  });
});

describe("events between the windows", () => {
  it("emits the ten settings once loaded and after each change", async () => {
    const hub = new FakeHub();
    const settings = await startedPage({ label: "settings", hub });
    const sent = hub.emitted.filter((e) => e.event === "settings-changed");
    expect(sent).toHaveLength(1);
    expect(Object.keys(sent[0].payload as object).sort()).toEqual(
      [
        "allMonitors",
        "contentProtection",
        "fieldOpacity",
        "intervalSec",
        "mode",
        "modePrompts",
        "model",
        "ocrMode",
        "opacity",
        "scrollDepth",
      ].sort(),
    );
    settings.ctl.update({ intervalSec: 45 });
    settings.ctl.update({ composer: "not a setting" });
    const after = hub.emitted.filter((e) => e.event === "settings-changed");
    expect(after).toHaveLength(2);
    expect((after[1].payload as { intervalSec: number }).intervalSec).toBe(45);
  });

  it("applies settings-changed in the main window only after its own settings loaded", async () => {
    const hub = new FakeHub();
    hub.store.set("intervalSec", 60);
    const main = makePage({ hub }, false);
    const load = deferred<null>();
    main.fake.on("store:load", () => load.promise);
    main.ctl.mount();
    await settle();
    main.fake.emitHost("settings-changed", { intervalSec: 10, opacity: 0.3 });
    expect(main.ctl.state.intervalSec).toBe(30);
    load.resolve(null);
    await settle();
    expect(main.ctl.state.intervalSec).toBe(60);
    main.fake.emitHost("settings-changed", { intervalSec: 10, opacity: 0.3, mode: "exam" });
    expect(main.ctl.state).toMatchObject({ intervalSec: 10, opacity: 0.3, mode: "exam" });
    // The overlay writes the opacity it took over.
    expect(main.fake.callsOf("store:set").at(-1)?.args).toMatchObject({ key: "opacity", value: 0.3 });
  });

  it("takes each value of the right type and calls set_content_protection", async () => {
    const main = await startedPage();
    main.fake.emitHost("settings-changed", {
      opacity: "0.3",
      model: "",
      mode: "",
      modePrompts: { exam: "Be terse." },
      ocrMode: true,
      intervalSec: 0,
      scrollDepth: 3,
      allMonitors: "no",
      contentProtection: false,
    });
    expect(main.ctl.state).toMatchObject({
      opacity: 0.92,
      model: "openai/gpt-5.6-luna-pro",
      mode: "general",
      ocrMode: true,
      intervalSec: 0,
      scrollDepth: 3,
      allMonitors: false,
      contentProtection: false,
    });
    expect(main.ctl.state.modePrompts.exam).toBe("Be terse.");
    expect(main.ctl.state.modePrompts.general).toContain("You are my live copilot.");
    expect(main.fake.callsOf("set_content_protection").at(-1)?.args).toEqual({ enabled: false });
  });

  it("syncs the account to the settings window, which closes itself when signed out", async () => {
    const hub = new FakeHub();
    const main = await startedPage({ hub });
    const settings = await startedPage({ label: "settings", hub });
    main.fake.on("auth_status", () => false);
    settings.fake.on("auth_status", () => true);
    main.fake.emitHost("auth-changed", false);
    await settle();
    // Main's signed-out record arrives last through account-sync.
    main.ctl.setAccount({ signed_in: false });
    expect(settings.ctl.state.account).toEqual({ signed_in: false });
    expect(settings.fake.callsOf("close_settings_window").length).toBeGreaterThan(0);
    expect(hub.emitted.some((e) => e.from === "settings" && e.event === "settings-closed")).toBe(true);
  });

  it("carries the interview texts to the main window in memory only", async () => {
    const hub = new FakeHub();
    const main = await startedPage({ hub });
    const settings = await startedPage({ label: "settings", hub });
    settings.ctl.update({ jobDescription: "Staff engineer", profile: "Ten years of C++" });
    expect(main.ctl.state).toMatchObject({
      jobDescription: "Staff engineer",
      profile: "Ten years of C++",
    });
    const stored = JSON.stringify([...hub.store.entries()]);
    expect(stored).not.toContain("Staff engineer");
    const changed = hub.emitted.filter((e) => e.event === "settings-changed");
    expect(JSON.stringify(changed)).not.toContain("Staff engineer");
  });

  it("clears the settings-open flag on settings-closed", async () => {
    const main = await startedPage();
    main.ctl.update({ settingsOpen: true });
    main.fake.emitHost("settings-closed");
    expect(main.ctl.state.settingsOpen).toBe(false);
  });
});
