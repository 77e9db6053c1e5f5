// The overlay's sections, top to bottom; collapsed it keeps the title bar and the composer.
import { useLayoutEffect, useRef } from "preact/hooks";
import type { OverlayController } from "../app/controller";
import type { AppState } from "../app/state";
import { ErrorBanner, LiveCaption, UpdateBanner } from "./Banners";
import { Composer } from "./Composer";
import { ContextMenu } from "./ContextMenu";
import { HistoryPanel } from "./HistoryPanel";
import { MessageList } from "./MessageList";
import { TitleBar } from "./TitleBar";
import { cx } from "./common";

export function Overlay({ ctl, s }: { ctl: OverlayController; s: AppState }) {
  const overlayRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const innerRef = useRef<HTMLDivElement>(null);

  // Installed before the browser paints, and followed by a fit: a fit queued
  // when the overlay replaced the sign-in card must find the measurement.
  useLayoutEffect(() => {
    // Content height: each section's border box, the message list with all its messages.
    ctl.measureOverlay = () => {
      const overlay = overlayRef.current;
      if (!overlay) return null;
      let height = 0;
      for (const child of Array.from(overlay.children)) {
        if (child === listRef.current) {
          const list = listRef.current;
          const inner = innerRef.current;
          const chrome = list.offsetHeight - list.clientHeight;
          height += (inner ? inner.offsetHeight : list.scrollHeight) + chrome;
        } else {
          height += (child as HTMLElement).offsetHeight;
        }
      }
      return height;
    };
    if (ctl.state.expanded) ctl.scheduleFit();
    return () => {
      ctl.measureOverlay = () => null;
    };
  }, [ctl]);

  const open = s.expanded;
  // The menu sits beside the panel: the panel's backdrop filter would make it the menu's
  // containing block and shift the menu by the panel's border.
  return (
    <>
    <div class={cx("overlay", !open && "collapsed")} ref={overlayRef} data-testid="overlay">
      <TitleBar ctl={ctl} s={s} />
      {open && s.historyOpen && <HistoryPanel ctl={ctl} s={s} />}
      {open ? (
        <MessageList ctl={ctl} s={s} listRef={listRef} innerRef={innerRef} />
      ) : null}
      {open && <UpdateBanner ctl={ctl} s={s} />}
      {open && <ErrorBanner text={s.error} />}
      {open && <LiveCaption s={s} />}
      <Composer ctl={ctl} s={s} />
    </div>
    {open && s.contextMenu && <ContextMenu ctl={ctl} menu={s.contextMenu} />}
    </>
  );
}
