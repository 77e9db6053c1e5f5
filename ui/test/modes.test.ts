import { describe, expect, it } from "vitest";
import {
  DEFAULT_MODE_PROMPTS,
  DEFAULT_MODEL,
  MODEL_OPTIONS,
  MODES,
  modelOption,
  systemPrompt,
} from "../src/app/modes";
import { conversationTitle } from "../src/app/chat";
import { wellFormed } from "./harness";

describe("built-in prompts", () => {
  it("holds each mode's lines joined by single line feeds", () => {
    expect(MODES.map((m) => m.id)).toEqual(["general", "coding", "exam", "interview"]);
    const lines = Object.fromEntries(
      Object.entries(DEFAULT_MODE_PROMPTS).map(([k, v]) => [k, v.split("\n").length]),
    );
    expect(lines).toEqual({ general: 7, coding: 5, exam: 4, interview: 5 });
    expect(DEFAULT_MODE_PROMPTS.general.split("\n")[5]).toBe(
      '• Multiple-choice: say "Pick X." then one sentence why.',
    );
    expect(DEFAULT_MODE_PROMPTS.exam.split("\n")[3]).toBe(
      'Be decisive, commit to one answer. No hedging, no "it depends", no extra context. Plain English.',
    );
    expect(DEFAULT_MODE_PROMPTS.coding.startsWith("You are my coding copilot.")).toBe(true);
    expect(DEFAULT_MODE_PROMPTS.interview.endsWith("No preamble.")).toBe(true);
  });

  it("lists the models with the first as default, unknown ids shown by themselves", () => {
    expect(MODEL_OPTIONS).toHaveLength(7);
    expect(DEFAULT_MODEL).toBe("openai/gpt-5.6-luna-pro");
    expect(modelOption("acme/x")).toEqual({ id: "acme/x", label: "acme/x" });
  });
});

describe("systemPrompt", () => {
  const P = { ...DEFAULT_MODE_PROMPTS };
  const none = { jobDescription: "", profile: "" };
  const cases: [string, string, Record<string, string>, typeof none, string][] = [
    ["general prompt, trimmed", "general", { ...P, general: "  Hi.  " }, none, "Hi."],
    ["emptied prompt sends nothing", "coding", { ...P, coding: "   " }, none, ""],
    ["missing prompt sends nothing", "exam", { general: "x" }, none, ""],
    ["interview without extras", "interview", P, none, P.interview],
    ["interview extras ignored outside interview", "general", { ...P, general: "G" }, { jobDescription: "JD", profile: "CV" }, "G"],
    [
      "both interview texts",
      "interview",
      { ...P, interview: "I" },
      { jobDescription: " Staff role\nRemote ", profile: "\nC++ dev " },
      "Job description:\nStaff role\nRemote\n\nMy profile / CV:\nC++ dev\n\n---\n\nI",
    ],
    ["only the profile", "interview", { ...P, interview: "I" }, { jobDescription: "  ", profile: "CV" }, "My profile / CV:\nCV\n\n---\n\nI"],
    ["emptied interview prompt with a job", "interview", { ...P, interview: "" }, { jobDescription: "JD", profile: "" }, "Job description:\nJD\n\n---\n\n"],
  ];
  it.each(cases)("%s", (_n, mode, prompts, interview, expected) => {
    expect(systemPrompt(mode, prompts, interview)).toBe(expected);
  });
});

describe("conversation title", () => {
  it.each([
    ["short text unchanged", "Hello", "Hello"],
    ["cut at 48 code units", "a".repeat(60), "a".repeat(48)],
    ["a pair cut in half loses its first half", "a".repeat(47) + "😀 tail", "a".repeat(47)],
    ["a whole pair at the end stays", "a".repeat(46) + "😀 tail", "a".repeat(46) + "😀"],
  ])("%s", (_n, text, title) => {
    expect(conversationTitle(text)).toBe(title);
    expect(wellFormed(conversationTitle(text))).toBe(true);
  });
});
