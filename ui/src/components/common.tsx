// Small shared pieces: tooltip buttons and the drag-region handler.
import type { ComponentChildren, JSX } from "preact";
import type { WindowOps } from "../host/window";

const ignore = () => {};

/**
 * A primary press directly on a marked drag region moves the window; a double press toggles
 * maximize. Presses on controls or unmarked children inside the region do neither.
 */
export function dragRegionPress(win: Pick<WindowOps, "startDragging" | "toggleMaximize">) {
  return (e: JSX.TargetedMouseEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    const target = e.target as Element | null;
    if (!target || !target.hasAttribute("data-drag-region")) return;
    if (e.detail === 2) win.toggleMaximize().catch(ignore);
    else win.startDragging().catch(ignore);
  };
}

export function TipButton(props: {
  tip: string;
  class?: string;
  onClick?: () => void;
  disabled?: boolean;
  testid?: string;
  children: ComponentChildren;
}) {
  return (
    <button
      type="button"
      class={props.class}
      data-tip={props.tip}
      aria-label={props.tip}
      data-testid={props.testid}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

export function cx(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(" ");
}
