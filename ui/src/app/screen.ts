// Screen reading: once (button or Ctrl+Shift+S), continuously at the set interval, and over a
// page the user scrolls by hand. The question goes with the screen's images to a vision
// request, or in OCR mode with the recognised text appended. No system prompt is sent, and
// the screen's content is never stored: only the question, prefixed, and the answer.
import { errorText, type ChatMessage } from "../host";
import { SIGN_IN_GUARD_TEXT } from "./constants";
import type { OverlayController } from "./controller";
import { storeAnswer, storeQuestionOrShow } from "./chat";
import { isSignedOut, type AppState } from "./state";

export const MIN_CONTINUOUS_SEC = 5;
export const SCROLL_TICK_MS = 800;
export const SIMILAR_VIEW_RATIO = 0.85;
export const MAX_TEXT_VIEWS = 24;
export const MAX_IMAGE_VIEWS = 8;

export const SCREEN_PREFIX = "🖥️ ";
export const DEFAULT_SCREEN_PROMPT = "Read what's on my screen and help me.";
export const DEFAULT_SCROLL_PROMPT = "Read everything I scrolled through and help me.";

const ignore = () => {};

/** The words of a recognised screen: lower-case a-z and digits, everything else a separator. */
export function viewWords(text: string): string[] {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9\s]/g, " ")
    .split(/\s+/)
    .filter((w) => w !== "");
}

/** Two views are the same screenful when their word sets overlap by SIMILAR_VIEW_RATIO. */
export function sameView(words: string[], lastWords: string[]): boolean {
  const a = new Set(words);
  const b = new Set(lastWords);
  let common = 0;
  for (const w of a) if (b.has(w)) common++;
  return common / (a.size + b.size - common) >= SIMILAR_VIEW_RATIO;
}

/** Continuous-read period in milliseconds; the stored interval is never below the floor. */
export function continuousPeriodMs(intervalSec: number): number {
  const sec = Number.isFinite(intervalSec) ? intervalSec : MIN_CONTINUOUS_SEC;
  return Math.max(MIN_CONTINUOUS_SEC, sec) * 1000;
}

interface View {
  kind: "text" | "image";
  value: string;
}

function ocrQuestion(prompt: string, heading: string, text: string): ChatMessage {
  return { role: "user", content: `${prompt}\n\n${heading}\n${text}` };
}

const asText = (reply: unknown) => (typeof reply === "string" ? reply : "");
const asImages = (reply: unknown) =>
  Array.isArray(reply) ? reply.filter((i): i is string => typeof i === "string") : [];

export class ScreenFlows {
  /** From the start of a read until it ends, so two triggers never both pass the busy check. */
  private reading = false;
  private continuousTimer: number | null = null;
  /** The intervalSec the running timer was set for; null while it is stopped. */
  private continuousInterval: number | null = null;

  private scrollTimer: number | null = null;
  /** Bumped at every start and finish, so a tick that outlives its capture keeps nothing. */
  private scrollSession = 0;
  private scrollToggling = false;
  private views: View[] = [];
  private lastWords: string[] = [];
  private tickRunning = false;
  private savedClickThrough = false;

  constructor(private readonly ctl: OverlayController) {
    // A changed interval restarts the timer: the next read comes one full new period later.
    ctl.subscribe((s) => {
      if (s.continuousRead && this.continuousInterval !== s.intervalSec) this.startContinuousTimer();
    });
  }

  dispose(): void {
    this.stopContinuousTimer();
    this.stopScrollTimer();
  }

  async readScreen(): Promise<void> {
    const ctl = this.ctl;
    if (ctl.state.busy || this.reading) return;
    if (isSignedOut(ctl.state)) {
      ctl.update({ error: SIGN_IN_GUARD_TEXT });
      return;
    }
    this.reading = true;
    try {
      await this.read();
    } finally {
      this.reading = false;
    }
  }

  private async read(): Promise<void> {
    const ctl = this.ctl;
    const prompt = ctl.state.composer.trim() || DEFAULT_SCREEN_PROMPT;
    const stored = await this.storeScreenQuestion(prompt, { error: null, screenReading: true });
    if (!stored) return;
    const { id, history } = stored;
    const { commands } = ctl.host;
    try {
      const s = ctl.state;
      if (s.ocrMode) {
        const text = asText(
          s.allMonitors
            ? await commands.ocrScreenAll()
            : s.scrollDepth > 1
              ? await commands.ocrScreenScroll(s.scrollDepth)
              : await commands.ocrScreen(),
        );
        ctl.update({ screenReading: false });
        const ask = ocrQuestion(prompt, "--- Screen text (OCR) ---", text);
        await commands.askAi([...history, ask], ctl.state.model);
      } else {
        const images = s.allMonitors
          ? asImages(await commands.captureScreenAll())
          : s.scrollDepth > 1
            ? asImages(await commands.captureScreenScroll(s.scrollDepth))
            : asImages([await commands.captureScreen()]);
        ctl.update({ screenReading: false });
        await commands.askAiVision(history, ctl.state.model, prompt, images);
      }
      await storeAnswer(ctl, id);
    } catch (reason) {
      ctl.update({ error: errorText(reason) });
    } finally {
      ctl.update({ screenReading: false, busy: false });
    }
  }

  /**
   * Stores the prefixed question, then empties the composer and marks the overlay busy with
   * `also`. Null, with the error shown, when the question could not be stored.
   */
  private async storeScreenQuestion(
    prompt: string,
    also: Partial<AppState>,
  ): Promise<{ id: number; history: ChatMessage[] } | null> {
    const ctl = this.ctl;
    const question: ChatMessage = { role: "user", content: SCREEN_PREFIX + prompt };
    const stored = await storeQuestionOrShow(ctl, prompt, question);
    if (!stored) return null;
    ctl.answerBuffer = "";
    ctl.update({ composer: "", busy: true, ...also });
    return stored;
  }

  setContinuousRead(on: boolean): void {
    this.ctl.update({ continuousRead: on });
    if (!on) {
      this.stopContinuousTimer();
      return;
    }
    if (this.continuousTimer === null) this.startContinuousTimer();
    void this.readScreen();
  }

  private startContinuousTimer(): void {
    this.stopContinuousTimer();
    const interval = this.ctl.state.intervalSec;
    const period = continuousPeriodMs(interval);
    this.continuousInterval = interval;
    const tick = () => {
      this.continuousTimer = this.ctl.scheduler.timeout(tick, period);
      void this.readScreen();
    };
    this.continuousTimer = this.ctl.scheduler.timeout(tick, period);
  }

  private stopContinuousTimer(): void {
    if (this.continuousTimer !== null) this.ctl.scheduler.cancelTimeout(this.continuousTimer);
    this.continuousTimer = null;
    this.continuousInterval = null;
  }

  async toggleScrollCapture(): Promise<void> {
    if (this.scrollToggling) return;
    this.scrollToggling = true;
    try {
      if (this.ctl.state.scrollCapture) await this.stopScrollCapture();
      else await this.startScrollCapture();
    } finally {
      this.scrollToggling = false;
    }
  }

  private async startScrollCapture(): Promise<void> {
    const ctl = this.ctl;
    if (isSignedOut(ctl.state)) {
      ctl.update({ error: SIGN_IN_GUARD_TEXT });
      return;
    }
    if (ctl.state.busy) return;
    this.scrollSession++;
    this.views = [];
    this.lastWords = [];
    this.savedClickThrough = ctl.state.clickThrough;
    ctl.update({ scrollViews: 0, error: null });
    if (!this.savedClickThrough) await this.setClickThrough(true);
    ctl.update({ scrollCapture: true });
    const tick = () => {
      this.scrollTimer = ctl.scheduler.timeout(tick, SCROLL_TICK_MS);
      void this.captureScrollView();
    };
    this.scrollTimer = ctl.scheduler.timeout(tick, SCROLL_TICK_MS);
  }

  private async stopScrollCapture(): Promise<void> {
    this.stopScrollTimer();
    this.scrollSession++;
    this.ctl.update({ scrollCapture: false });
    if (!this.savedClickThrough) await this.setClickThrough(false);
    await this.finishScrollCapture();
  }

  private stopScrollTimer(): void {
    if (this.scrollTimer !== null) this.ctl.scheduler.cancelTimeout(this.scrollTimer);
    this.scrollTimer = null;
  }

  /** As the Click-through button does it; the host's answer is not shown. */
  private async setClickThrough(enabled: boolean): Promise<void> {
    this.ctl.update({ clickThrough: enabled });
    await this.ctl.host.commands.setClickThrough(enabled).catch(ignore);
  }

  /** One tick of the manual capture: keeps the screenful when it is new. */
  async captureScrollView(): Promise<void> {
    const ctl = this.ctl;
    const ocr = ctl.state.ocrMode;
    if (this.tickRunning || this.views.length >= (ocr ? MAX_TEXT_VIEWS : MAX_IMAGE_VIEWS)) return;
    const session = this.scrollSession;
    const current = () => session === this.scrollSession;
    this.tickRunning = true;
    try {
      const text = asText(await ctl.host.commands.ocrScreen());
      const words = viewWords(text);
      if (words.length === 0) return;
      if (this.lastWords.length > 0 && sameView(words, this.lastWords)) return;
      const view: View = ocr
        ? { kind: "text", value: text }
        : { kind: "image", value: asText(await ctl.host.commands.captureScreen()) };
      if (!current() || view.value === "") return;
      this.views.push(view);
      this.lastWords = words;
      ctl.update({ scrollViews: this.views.length });
    } catch (reason) {
      if (current()) ctl.update({ error: errorText(reason) });
    } finally {
      this.tickRunning = false;
    }
  }

  /**
   * Sends the collected views by the mode of this moment. When the mode changed during the
   * capture, the views of the other kind cannot go with them and are left out; when there
   * are only views of the other kind, those are sent by their own kind rather than lost.
   */
  private async finishScrollCapture(): Promise<void> {
    const ctl = this.ctl;
    const collected = this.views;
    this.views = [];
    this.lastWords = [];
    if (collected.length === 0) return;
    let kind: View["kind"] = ctl.state.ocrMode ? "text" : "image";
    if (!collected.some((v) => v.kind === kind)) kind = kind === "text" ? "image" : "text";
    const views = collected.filter((v) => v.kind === kind).map((v) => v.value);

    const prompt = ctl.state.composer.trim() || DEFAULT_SCROLL_PROMPT;
    const stored = await this.storeScreenQuestion(prompt, {});
    if (!stored) return;
    const { id, history } = stored;
    const { commands } = ctl.host;
    try {
      if (kind === "text") {
        const heading = `--- Screen text (OCR, ${views.length} views) ---`;
        const ask = ocrQuestion(prompt, heading, views.join("\n\n"));
        await commands.askAi([...history, ask], ctl.state.model);
      } else {
        await commands.askAiVision(history, ctl.state.model, prompt, views);
      }
      await storeAnswer(ctl, id);
    } catch (reason) {
      ctl.update({ error: errorText(reason) });
    } finally {
      ctl.update({ busy: false });
    }
  }
}
