// The main window's size: a fixed height for the sign-in card and the collapsed overlay,
// and a height fitted to the content, kept inside the monitor, while expanded.
import type { Monitor } from "../host";
import {
  COLLAPSED_HEIGHT,
  GATE_HEIGHT,
  MIN_EXPANDED_HEIGHT,
  MONITOR_HEIGHT_SHARE,
  OVERLAY_WIDTH,
} from "./constants";
import type { OverlayController } from "./controller";
import { isSignedIn } from "./state";

const ignore = () => {};

export function screenAvailableHeight(): number {
  const h = typeof screen === "undefined" ? 0 : screen.availHeight;
  return h > 0 ? h : 900;
}

export function wantedHeight(contentHeight: number, monitorHeight: number): number {
  const content = Math.max(Math.ceil(contentHeight) + 4, MIN_EXPANDED_HEIGHT);
  // The monitor cap wins over the minimum on low monitors.
  return Math.min(content, Math.round(MONITOR_HEIGHT_SHARE * monitorHeight));
}

export interface MonitorBox {
  scale: number;
  top: number;
  height: number;
}

/** The monitor in logical pixels; without one, the screen's available height. */
export function monitorBox(monitor: Monitor | null): MonitorBox {
  if (!monitor) return { scale: 1, top: 0, height: screenAvailableHeight() };
  const scale = monitor.scaleFactor > 0 ? monitor.scaleFactor : 1;
  return { scale, top: monitor.position.y / scale, height: monitor.size.height / scale };
}

/** Sets the fitted height and moves the window up when its bottom would leave the monitor. */
export async function fitOverlayHeight(ctl: OverlayController): Promise<void> {
  if (ctl.mode !== "main") return;
  // A User Timing mark, so that re-fits can be counted against animation frames (by a
  // PerformanceObserver); cleared at once, or a long session's timeline would keep them all.
  performance.mark("lumvo:fit");
  performance.clearMarks("lumvo:fit");
  const content = ctl.measureOverlay();
  if (content === null) return;
  const { win } = ctl.host;
  // A collapse or the sign-in card may set the window's size while this fit waits for the
  // host; the fit then leaves the window as they set it.
  const round = ctl.fitRound;
  const current = () => ctl.fitRound === round;
  try {
    const box = monitorBox(await win.currentMonitor());
    const height = wantedHeight(content, box.height);
    if (!current()) return;
    await win.setSize(OVERLAY_WIDTH, height);
    const position = await win.outerPosition();
    const top = position.y / box.scale;
    const bottom = box.top + box.height;
    if (top + height > bottom && current()) {
      await win.setPosition(position.x / box.scale, Math.max(box.top, bottom - height));
    }
  } catch {
    if (!current()) return;
    const height = wantedHeight(content, screenAvailableHeight());
    await win.setSize(OVERLAY_WIDTH, height).catch(ignore);
  }
}

/** Runs when the signed-in or the expanded state changes, and once at mount. */
export function applyWindowSize(ctl: OverlayController): void {
  if (ctl.mode !== "main") return;
  const s = ctl.state;
  if (!isSignedIn(s)) {
    ctl.cancelFit();
    ctl.host.win.setSize(OVERLAY_WIDTH, GATE_HEIGHT).catch(ignore);
  } else if (s.expanded) {
    ctl.scheduleFit();
  } else {
    ctl.cancelFit();
    ctl.host.win.setSize(OVERLAY_WIDTH, COLLAPSED_HEIGHT).catch(ignore);
  }
}
