// The overlay's title bar: the brand (a drag region) and its eleven buttons.
import { clearChat } from "../app/chat";
import type { OverlayController } from "../app/controller";
import { toggleHistory } from "../app/history";
import { toggleSettingsWindow } from "../app/settings";
import type { AppState } from "../app/state";
import {
  ChevronDownIcon,
  ChevronUpIcon,
  CirclingArrowsIcon,
  CornersIcon,
  GearIcon,
  HistoryIcon,
  LevelsIcon,
  MonitorIcon,
  PointerIcon,
  SquaresIcon,
  TrashIcon,
} from "../icons/icons";
import { Brand, CloseButton } from "./Brand";
import { TipButton, cx, dragRegionPress } from "./common";

const ignore = () => {};

export function scrollCaptureTip(active: boolean, views: number): string {
  if (!active) return "Manual capture (scroll yourself; I grab each new view)";
  return `Capturing as you scroll, ${views} view${views === 1 ? "" : "s"} · click to finish & send`;
}

export function toggleClickThrough(ctl: OverlayController): void {
  const enabled = !ctl.state.clickThrough;
  ctl.update({ clickThrough: enabled });
  ctl.host.commands.setClickThrough(enabled).catch(ignore);
}

export function TitleBar({ ctl, s }: { ctl: OverlayController; s: AppState }) {
  return (
    <div
      class="titlebar"
      data-drag-region
      data-testid="titlebar"
      onMouseDown={dragRegionPress(ctl.host.win)}
    >
      <Brand listening={s.listening} />
      <div class="title-buttons" data-drag-region>
        <TipButton
          tip="History"
          testid="btn-history"
          class={cx("tb", s.historyOpen && "active")}
          onClick={() => toggleHistory(ctl)}
        >
          <HistoryIcon />
        </TipButton>
        <TipButton tip="Clear chat" testid="btn-clear" class="tb" onClick={() => clearChat(ctl)}>
          <TrashIcon />
        </TipButton>
        <TipButton
          tip={s.screenReading ? "Reading screen…" : "Read screen (Ctrl+Shift+S)"}
          testid="btn-read"
          class={cx("tb", s.screenReading && "reading")}
          onClick={() => ctl.slots.readScreen()}
        >
          <MonitorIcon />
        </TipButton>
        <TipButton
          tip={
            s.continuousRead
              ? `Continuous read: ON (${s.intervalSec}s)`
              : "Continuous read (Ctrl+Shift+C)"
          }
          testid="btn-continuous"
          class={cx("tb", s.continuousRead && "active", s.screenReading && "reading")}
          onClick={() => ctl.slots.toggleContinuousRead()}
        >
          <CirclingArrowsIcon />
        </TipButton>
        <TipButton
          tip={scrollCaptureTip(s.scrollCapture, s.scrollViews)}
          testid="btn-scroll"
          class={cx("tb", s.scrollCapture && "reading")}
          onClick={() => ctl.slots.toggleScrollCapture()}
        >
          <SquaresIcon />
        </TipButton>
        <TipButton
          tip={s.listening ? "Stop copilot" : "Start copilot (listen) (Ctrl+Shift+Space)"}
          testid="btn-listen"
          class={cx("tb", s.listening && "active")}
          onClick={() => ctl.slots.toggleListening()}
        >
          <LevelsIcon />
        </TipButton>
        <TipButton
          tip={
            s.clickThrough ? "Click-through ON (Ctrl+Shift+X)" : "Activate Click-through (Ctrl+Shift+X)"
          }
          testid="btn-clickthrough"
          class={cx("tb", s.clickThrough && "active")}
          onClick={() => toggleClickThrough(ctl)}
        >
          <PointerIcon />
        </TipButton>
        <TipButton
          tip="Fullscreen"
          testid="btn-fullscreen"
          class="tb"
          onClick={() => ctl.host.commands.toggleFullscreen().catch(ignore)}
        >
          <CornersIcon />
        </TipButton>
        <TipButton
          tip="Settings"
          testid="btn-settings"
          class={cx("tb", s.settingsOpen && "active")}
          onClick={() => toggleSettingsWindow(ctl)}
        >
          <GearIcon />
        </TipButton>
        <TipButton
          tip={s.expanded ? "Minimize to title bar" : "Expand"}
          testid="btn-expand"
          class="tb"
          onClick={() => ctl.update({ expanded: !ctl.state.expanded })}
        >
          {s.expanded ? <ChevronUpIcon /> : <ChevronDownIcon />}
        </TipButton>
        <CloseButton commands={ctl.host.commands} />
      </div>
    </div>
  );
}
