// The page's calls on its own window: the framework's window operations and the host's window
// commands. A module of their own, so that the overlay's first frame, which needs a few of
// them, takes none of the other host calls.
import type { Invoke } from "./bridge";
import type { Monitor, PhysicalPosition, PhysicalSize } from "./types";

export const makeWindowOps = (invoke: Invoke) => ({
  setSize: (width: number, height: number) => invoke<null>("window:set_size", { width, height }),
  setPosition: (x: number, y: number) => invoke<null>("window:set_position", { x, y }),
  outerPosition: () => invoke<PhysicalPosition>("window:outer_position"),
  outerSize: () => invoke<PhysicalSize>("window:outer_size"),
  innerSize: () => invoke<PhysicalSize>("window:inner_size"),
  scaleFactor: () => invoke<number>("window:scale_factor"),
  currentMonitor: () => invoke<Monitor | null>("window:current_monitor"),
  startDragging: () => invoke<null>("window:start_dragging"),
  toggleMaximize: () => invoke<null>("window:toggle_maximize"),
});

export const makeWindowCommands = (invoke: Invoke) => ({
  setContentProtection: (enabled: boolean) => invoke<null>("set_content_protection", { enabled }),
  captureProtectionSupported: () => invoke<boolean>("capture_protection_supported"),
  setClickThrough: (enabled: boolean) => invoke<null>("set_click_through", { enabled }),
  toggleFullscreen: () => invoke<null>("toggle_fullscreen"),
  revealMain: () => invoke<null>("reveal_main"),
  openSettingsWindow: () => invoke<null>("open_settings_window"),
  closeSettingsWindow: () => invoke<null>("close_settings_window"),
  quitApp: () => invoke<null>("quit_app"),
});

export type WindowOps = ReturnType<typeof makeWindowOps>;
export type WindowCommands = ReturnType<typeof makeWindowCommands>;
