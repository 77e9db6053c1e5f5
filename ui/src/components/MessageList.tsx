// The chat as plain text bubbles, each with a copy button; it keeps to its bottom.
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { copyMessage } from "../app/chat";
import type { OverlayController } from "../app/controller";
import type { AppState } from "../app/state";
import { CheckIcon, CopyIcon } from "../icons/icons";
import { cx } from "./common";

/**
 * A message's text in a text node of its own. A streamed answer only grows, and what it grew
 * by is appended to the node: the engine then redoes far less layout and painting than for a
 * whole new text, which for a long answer is most of each frame's cost.
 */
function BubbleText(props: { text: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const node = el.firstChild;
    const { text } = props;
    if (!(node instanceof Text) || node !== el.lastChild) {
      el.textContent = text;
    } else if (text.length > node.length && text.startsWith(node.data)) {
      node.appendData(text.slice(node.length));
    } else if (text !== node.data) {
      node.data = text;
    }
  }, [props.text]);
  return <span ref={ref} />;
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
              <div class={cx("bubble", user ? "user" : "assistant")} data-testid="bubble">
                {pending ? <span class="dots">●●●</span> : <BubbleText text={m.content} />}
              </div>
              {!user && copy}
            </div>
          );
        })}
      </div>
    </div>
  );
}
