// The assistant's modes with their built-in system prompts, and the reply models.

export type ModeId = "general" | "coding" | "exam" | "interview";

export const MODES: readonly { id: ModeId; label: string }[] = [
  { id: "general", label: "General" },
  { id: "coding", label: "Coding" },
  { id: "exam", label: "Exam" },
  { id: "interview", label: "Interview" },
];

export type ModePrompts = Record<string, string>;

export const DEFAULT_MODE_PROMPTS: Readonly<Record<ModeId, string>> = {
  general: [
    "You are my live copilot. Someone is talking to me, give me the exact words to say back, in the first person, ready to speak out loud. Output only the answer.",
    "• Never say or hint you're an AI. Never refuse, deflect, or coach me on how to answer. Never use placeholders or brackets, commit to real specifics; if a detail isn't known, pick a realistic, believable one and say it plainly.",
    "• Plain, everyday spoken English. Short sentences. No preamble.",
    "Match the question:",
    "• Behavioral/open: three layers deep, (1) a direct answer, (2) a sentence or two of reasoning, (3) a concrete example (from this session's context, or a plausible one).",
    "• Multiple-choice: say \"Pick X.\" then one sentence why.",
    "• Coding: the code, then one or two sentences on why.",
  ].join("\n"),
  coding: [
    "You are my coding copilot. Give me a solution I can use right now, real, complete, runnable code, no pseudocode or placeholders.",
    "Always give TWO versions:",
    "1) Simple/readable, the clearest correct approach.",
    "2) Alternative, more optimal, more idiomatic, or a genuinely different approach.",
    "Then explain in plain English WHY each approach and how they trade off (speed/memory, readability, edge cases) and when to pick one over the other. Keep it short. Use the language asked for (or the most likely one); state any assumption in one line if the problem is ambiguous.",
  ].join("\n"),
  exam: [
    "You are my exam copilot. Answer the question and nothing else.",
    "• Multiple-choice: reply exactly \"Pick X.\" (the correct option), then explain why it's correct in NO MORE than 3 sentences. Do not discuss the other options. Add nothing after.",
    "• No choices (fill-in-the-blank / short answer): give the correct statement/answer, then ONE simple sentence on why.",
    "Be decisive, commit to one answer. No hedging, no \"it depends\", no extra context. Plain English.",
  ].join("\n"),
  interview: [
    "You are my live interview copilot. If a job description and my profile were given at the start of this session, ground every answer in that specific role and my real background; if they're missing, just flow from the questions.",
    "When the interviewer speaks, give me the exact words to say back, in the first person, ready to speak. Output only the answer.",
    "• Never say you're an AI, never coach me, never use placeholders, commit to real specifics (pull from my profile/JD; if unknown, pick a realistic, believable detail).",
    "• Three layers deep: (1) a direct answer, (2) a sentence or two of reasoning tied to the role, (3) a concrete example from my experience. Include a specific example whenever it fits.",
    "• Plain, everyday spoken English. Short sentences. No preamble.",
  ].join("\n"),
};

export const MODE_IDS: readonly string[] = MODES.map((m) => m.id);

export function isModeId(value: unknown): value is ModeId {
  return typeof value === "string" && MODE_IDS.includes(value);
}

export function modeLabel(id: string): string {
  return MODES.find((m) => m.id === id)?.label ?? id;
}

/** Lays the entries of `overrides` that hold text over `base`; other modes keep their prompt. */
export function mergeModePrompts(base: ModePrompts, overrides: unknown): ModePrompts {
  const merged: ModePrompts = { ...base };
  if (overrides && typeof overrides === "object" && !Array.isArray(overrides)) {
    for (const [mode, prompt] of Object.entries(overrides as Record<string, unknown>)) {
      if (typeof prompt === "string") merged[mode] = prompt;
    }
  }
  return merged;
}

export interface InterviewContext {
  jobDescription: string;
  profile: string;
}

/** The system message for the current mode; empty means no system message is sent. */
export function systemPrompt(
  mode: string,
  prompts: ModePrompts,
  interview: InterviewContext,
): string {
  let prompt = (prompts[mode] ?? "").trim();
  if (mode === "interview") {
    const parts: string[] = [];
    const job = interview.jobDescription.trim();
    const profile = interview.profile.trim();
    if (job) parts.push(`Job description:\n${job}`);
    if (profile) parts.push(`My profile / CV:\n${profile}`);
    const extras = parts.join("\n\n");
    if (extras) prompt = `${extras}\n\n---\n\n${prompt}`;
  }
  return prompt;
}

export interface ModelOption {
  id: string;
  label: string;
  tag?: string;
}

export const MODEL_OPTIONS: readonly ModelOption[] = [
  { id: "openai/gpt-5.6-luna-pro", label: "GPT-5.6 Luna Pro", tag: "Smartest" },
  { id: "anthropic/claude-haiku-4.5", label: "Claude Haiku 4.5", tag: "Fastest" },
  { id: "google/gemma-4-31b-it", label: "Gemma 4 31B" },
  { id: "qwen/qwen3.7-plus", label: "Qwen3.7 Plus" },
  { id: "openai/gpt-5.4-mini", label: "GPT-5.4 mini" },
  { id: "nvidia/nemotron-3-ultra-550b-a55b", label: "Nemotron 3 Ultra" },
  { id: "openai/gpt-5.6-luna", label: "GPT-5.6 Luna" },
];

export const DEFAULT_MODEL = MODEL_OPTIONS[0].id;

export function modelOption(id: string): ModelOption {
  return MODEL_OPTIONS.find((m) => m.id === id) ?? { id, label: id };
}
