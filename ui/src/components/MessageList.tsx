// The chat as plain text bubbles, each with a copy button; it keeps to its bottom.
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { copyMessage } from "../app/chat";
import type { OverlayController, Scheduler } from "../app/controller";
import type { AppState } from "../app/state";
import { CheckIcon, CopyIcon } from "../icons/icons";
import { cx } from "./common";

/**
 * The most text one frame adds to a bubble: its layout then takes a few tens of milliseconds
 * under software rendering, against 0.2 s for a whole long answer at once. A frame that grows
 * a bubble costs about the same whatever it adds, so the bound is a generous one.
 */
export const FRAME_TEXT = 16000;

/**
 * A bubble whose text is one text node right inside it, kept by this component alone (Preact
 * renders no children here). A streamed answer only grows, and what it grew by is appended to
 * the node: the engine then lays out the answer's new end only. A whole new text, or text
 * inside an inline element, is laid out from its start at every frame, 0.2 s a frame once an
 * answer is long.
 *
 * Between two frames the node grows by at most FRAME_TEXT characters, however many batches of
 * pieces arrive meanwhile; the rest follows over the next frames, each calling `onGrow`. A
 * frame that is late (the compositor still busy with the last one) would otherwise lay out
 * everything that came meanwhile at once, and take longer than the whole burst. Any other
 * change shows at once.
 */
function TextBubble(props: {
  class: string;
  text: string;
  frames: Scheduler;
  onGrow: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;
  // What the node may still grow by before the next frame, and that frame's callback.
  const left = useRef(FRAME_TEXT);
  const nextFrame = useRef(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const show = (later: boolean) => {
      const { text, frames, onGrow } = latest.current;
      const node = el.firstChild;
      if (!(node instanceof Text) || node !== el.lastChild || !text.startsWith(node.data)) {
        el.textContent = text;
      } else if (text.length > node.length) {
        const end = Math.min(text.length, node.length + left.current);
        if (end > node.length) {
          left.current -= end - node.length;
          node.appendData(text.slice(node.length, end));
          if (later) onGrow();
        }
        if (!nextFrame.current)
          nextFrame.current = frames.frame(() => {
            nextFrame.current = 0;
            left.current = FRAME_TEXT;
            show(true);
          });
      }
    };
    show(false);
  }, [props.text]);
  useEffect(() => () => latest.current.frames.cancelFrame(nextFrame.current), []);
  return <div class={props.class} data-testid="bubble" ref={ref} />;
}

export function MessageList(props: {
  ctl: OverlayController;
  s: AppState;
  listRef: { current: HTMLDivElement | null };
  innerRef: { current: HTMLDivElement | null };
}) {
  const { ctl, s, listRef, innerRef } = props;
  const messages = s.messages;
  const showHint = messages.length === 0 && !s.settingsOpen && !s.historyOpen;
  const lastIndex = messages.length - 1;

  // Jump to the bottom once per frame, however many pieces arrived in it: reading the
  // scroll height outside the frame would force a layout of the whole answer per piece.
  const pendingScroll = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (pendingScroll.current !== null) return;
    pendingScroll.current = requestAnimationFrame(() => {
      pendingScroll.current = null;
      const el = listRef.current;
      if (el) el.scrollTop = el.scrollHeight;
    });
  }, [messages]);
  useEffect(
    () => () => {
      if (pendingScroll.current !== null) cancelAnimationFrame(pendingScroll.current);
    },
    [],
  );
  // A bubble catching up on a burst grows in frames of its own: the list keeps to its
  // bottom and the window to the content (the bubble calls this within its frame).
  const grown = () => {
    const el = listRef.current;
    if (el) el.scrollTop = el.scrollHeight;
    if (ctl.state.expanded) ctl.scheduleFit();
  };

  return (
    <div class="messages" ref={listRef} data-testid="messages">
      <div class={cx("messages-inner", showHint && "is-empty")} ref={innerRef}>
        {showHint && <div class="empty-hint">Ask anything. Responses stream in live.</div>}
        {messages.map((m, i) => {
          const user = m.role === "user";
          const pending = s.busy && i === lastIndex && m.role === "assistant" && m.content === "";
          const copied = s.copiedIndex === i;
          const copy = m.content !== "" && (
            <button
              type="button"
              class="copy-btn"
              data-tip={copied ? "Copied" : "Copy"}
              aria-label={copied ? "Copied" : "Copy"}
              data-testid="copy"
              onClick={() => copyMessage(ctl, m.content, i)}
            >
              {copied ? <CheckIcon /> : <CopyIcon />}
            </button>
          );
          return (
            <div key={i} class={cx("msg-row", user ? "user" : "assistant")} data-testid="msg-row">
              {user && copy}
              {pending ? (
                <div key="dots" class="bubble assistant" data-testid="bubble">
                  <span class="dots">●●●</span>
                </div>
              ) : (
                <TextBubble
                  key="text"
                  class={cx("bubble", user ? "user" : "assistant")}
                  text={m.content}
                  frames={ctl.scheduler}
                  onGrow={grown}
                />
              )}
              {!user && copy}
            </div>
          );
        })}
      </div>
    </div>
  );
}
