// Live listening: the Listen button and Ctrl+Shift+Space switch the host's listening on and
// off, and every finished utterance is answered at once with the mode's system prompt and the
// latest messages of the chat.
import { errorText, type ChatMessage } from "../host";
import { SIGN_IN_GUARD_TEXT } from "./constants";
import type { OverlayController } from "./controller";
import { currentSystemPrompt, storeAnswer, storeQuestionOrShow } from "./chat";
import { isSignedOut } from "./state";

/** Chat messages sent with an utterance's answer, the new one included. */
export const TRANSCRIPT_CONTEXT = 9;
export const TRANSCRIPT_PREFIX = "🎧 ";

export class ListeningFlow {
  /** Number of the newest utterance answer: only that one clears busy when it ends. */
  private newestAnswer = 0;

  constructor(private readonly ctl: OverlayController) {}

  async toggleListening(): Promise<void> {
    const ctl = this.ctl;
    if (ctl.state.listening) {
      // Off at once: the caption goes before the host has stopped.
      ctl.update({ listening: false, caption: "" });
      await ctl.host.commands.stopListening().catch(() => {});
      return;
    }
    if (isSignedOut(ctl.state)) {
      ctl.update({ error: SIGN_IN_GUARD_TEXT });
      return;
    }
    ctl.update({ error: null, listening: true });
    try {
      await ctl.host.commands.startListening();
    } catch (reason) {
      ctl.update({ error: errorText(reason), listening: false });
    }
  }

  /** Answers one finished utterance; runs also while another reply is still streaming. */
  async answerTranscript(text: string): Promise<void> {
    const ctl = this.ctl;
    ctl.update({ caption: "" });
    const utterance = text.trim();
    if (utterance === "" || isSignedOut(ctl.state)) return;

    const question: ChatMessage = { role: "user", content: TRANSCRIPT_PREFIX + utterance };
    const stored = await storeQuestionOrShow(ctl, utterance, question);
    if (!stored) return;
    const { id } = stored;
    const history = [...stored.history, question];

    const system = currentSystemPrompt(ctl);
    const context = history.slice(-TRANSCRIPT_CONTEXT);
    const messages = system ? [{ role: "system", content: system }, ...context] : context;

    const n = ++this.newestAnswer;
    ctl.answerBuffer = "";
    ctl.update({ busy: true });
    try {
      await ctl.host.commands.askAi(messages, ctl.state.model);
      await storeAnswer(ctl, id);
    } catch (reason) {
      ctl.update({ error: errorText(reason) });
    } finally {
      if (this.newestAnswer === n) ctl.update({ busy: false });
    }
  }
}
