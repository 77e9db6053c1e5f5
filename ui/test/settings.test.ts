import { beforeEach, describe, expect, it } from "vitest";
import { FakeHub, startedPage } from "./harness";
import {
  editModePrompt,
  selectMode,
  selectModel,
  settingsFromStore,
  toggleSettingsWindow,
} from "../src/app/settings";
import { initialState } from "../src/app/state";
import { DEFAULT_MODE_PROMPTS } from "../src/app/modes";

beforeEach(() => {
  document.documentElement.className = "";
});

describe("loadSettings type tests", () => {
  const cases: [string, Record<string, unknown>, Record<string, unknown>][] = [
    ["numbers taken as stored, no clamping", { opacity: 5, intervalSec: 0, scrollDepth: 9 }, { opacity: 5, intervalSec: 0, scrollDepth: 9 }],
    ["numbers as text are ignored", { opacity: "0.5", fieldOpacity: null }, { opacity: 0.92, fieldOpacity: 0.5 }],
    ["an unlisted model id is taken", { model: "acme/own-model" }, { model: "acme/own-model" }],
    ["an empty model is ignored", { model: "" }, { model: "openai/gpt-5.6-luna-pro" }],
    ["booleans only", { ocrMode: 1, allMonitors: true }, { ocrMode: false, allMonitors: true }],
    ["an unknown mode is ignored", { mode: "poetry" }, { mode: "general" }],
    ["a known mode is taken", { mode: "coding" }, { mode: "coding" }],
  ];
  it.each(cases)("%s", (_name, stored, expected) => {
    const out = { ...initialState(), ...settingsFromStore(stored, initialState()) };
    expect(out).toMatchObject(expected);
  });

  it("lays a stored prompt map over the built-in prompts", () => {
    const out = settingsFromStore({ modePrompts: { exam: "Short." } }, initialState());
    expect(out.modePrompts).toEqual({ ...DEFAULT_MODE_PROMPTS, exam: "Short." });
    expect(settingsFromStore({ modePrompts: ["x"] }, initialState()).modePrompts).toBeUndefined();
  });

  it("reads what the store holds at start", async () => {
    const hub = new FakeHub();
    hub.store.set("fieldOpacity", 0.8);
    hub.store.set("model", "anthropic/claude-haiku-4.5");
    hub.store.set("modePrompts", { coding: "Code only." });
    const { ctl } = await startedPage({ hub });
    expect(ctl.state.fieldOpacity).toBe(0.8);
    expect(ctl.state.model).toBe("anthropic/claude-haiku-4.5");
    expect(ctl.state.modePrompts.coding).toBe("Code only.");
    expect(ctl.state.modePrompts.general).toBe(DEFAULT_MODE_PROMPTS.general);
  });
});

describe("settings editors", () => {
  it("stores the whole prompt map on every edit, an emptied prompt as empty text", async () => {
    const hub = new FakeHub();
    const { ctl } = await startedPage({ label: "settings", hub });
    selectMode(ctl, "exam");
    editModePrompt(ctl, "");
    expect(hub.store.get("mode")).toBe("exam");
    expect(hub.store.get("modePrompts")).toEqual({ ...DEFAULT_MODE_PROMPTS, exam: "" });
    selectModel(ctl, "qwen/qwen3.7-plus");
    expect(hub.store.get("model")).toBe("qwen/qwen3.7-plus");
    expect(ctl.state.modelMenuOpen).toBe(false);
  });

  it("opens and closes the settings window from the overlay, closing the history panel", async () => {
    const { fake, ctl } = await startedPage();
    ctl.update({ historyOpen: true });
    toggleSettingsWindow(ctl);
    expect(ctl.state).toMatchObject({ settingsOpen: true, historyOpen: false });
    expect(fake.callsOf("open_settings_window")).toHaveLength(1);
    fake.fail("close_settings_window", "settings window missing");
    toggleSettingsWindow(ctl);
    expect(ctl.state.settingsOpen).toBe(false);
  });
});
