// "settings.json" through the store both windows share, the "settings-changed" exchange,
// and the overlay's opening and closing of the settings window.
import { WindowEvent } from "../host";
import type { OverlayController } from "./controller";
import { isModeId, mergeModePrompts } from "./modes";
import type { AppState } from "./state";

const ignore = () => {};

/** The keys of "settings.json", in the order they are read. */
export const STORED_KEYS = [
  "opacity",
  "fieldOpacity",
  "model",
  "ocrMode",
  "intervalSec",
  "scrollDepth",
  "allMonitors",
  "mode",
  "modePrompts",
] as const;

export type StoredKey = (typeof STORED_KEYS)[number];

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isText = (v: unknown): v is string => typeof v === "string" && v !== "";
const isBoolean = (v: unknown): v is boolean => typeof v === "boolean";
const isObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v);

/** The stored values that pass their type test, laid over `current`; no clamping. */
export function settingsFromStore(
  values: Partial<Record<StoredKey, unknown>>,
  current: AppState,
): Partial<AppState> {
  const out: Partial<AppState> = {};
  if (isNumber(values.opacity)) out.opacity = values.opacity;
  if (isNumber(values.fieldOpacity)) out.fieldOpacity = values.fieldOpacity;
  if (isText(values.model)) out.model = values.model;
  if (isBoolean(values.ocrMode)) out.ocrMode = values.ocrMode;
  if (isNumber(values.intervalSec)) out.intervalSec = values.intervalSec;
  if (isNumber(values.scrollDepth)) out.scrollDepth = values.scrollDepth;
  if (isBoolean(values.allMonitors)) out.allMonitors = values.allMonitors;
  if (isModeId(values.mode)) out.mode = values.mode;
  if (isObject(values.modePrompts))
    out.modePrompts = mergeModePrompts(current.modePrompts, values.modePrompts);
  return out;
}

/**
 * Reads the nine keys, then applies those that pass. A store that cannot be loaded or read
 * keeps every initial value and is never written in this run: a damaged "settings.json" may
 * still be repaired by hand, and writes would replace it.
 */
export async function loadSettings(ctl: OverlayController): Promise<void> {
  const { store } = ctl.host;
  const values: Partial<Record<StoredKey, unknown>> = {};
  try {
    await store.load();
    for (const key of STORED_KEYS) values[key] = await store.get(key);
  } catch {
    ctl.storeWritable = false;
    return;
  }
  ctl.update((s) => settingsFromStore(values, s));
}

export function storeSet(ctl: OverlayController, key: StoredKey, value: unknown): void {
  if (!ctl.storeWritable) return;
  ctl.host.store.set(key, value).catch(ignore);
}

export function writeOpacity(ctl: OverlayController, opacity: boolean, field: boolean): void {
  if (opacity) storeSet(ctl, "opacity", ctl.state.opacity);
  if (field) storeSet(ctl, "fieldOpacity", ctl.state.fieldOpacity);
}

export function settingsPayload(s: AppState) {
  return {
    opacity: s.opacity,
    fieldOpacity: s.fieldOpacity,
    model: s.model,
    mode: s.mode,
    modePrompts: s.modePrompts,
    ocrMode: s.ocrMode,
    intervalSec: s.intervalSec,
    scrollDepth: s.scrollDepth,
    allMonitors: s.allMonitors,
    contentProtection: s.contentProtection,
  };
}

export function emitSettings(ctl: OverlayController): void {
  ctl.host.events.emit(WindowEvent.settingsChanged, settingsPayload(ctl.state)).catch(ignore);
}

/** The overlay takes over each value of the right type from the settings window. */
export function applySettingsChanged(ctl: OverlayController, payload: unknown): void {
  if (!isObject(payload)) return;
  const p = payload;
  const out: Partial<AppState> = {};
  if (isNumber(p.opacity)) out.opacity = p.opacity;
  if (isNumber(p.fieldOpacity)) out.fieldOpacity = p.fieldOpacity;
  if (isText(p.model)) out.model = p.model;
  if (isText(p.mode)) out.mode = p.mode;
  if (p.modePrompts !== undefined && p.modePrompts !== null)
    out.modePrompts = mergeModePrompts(ctl.state.modePrompts, p.modePrompts);
  if (isBoolean(p.ocrMode)) out.ocrMode = p.ocrMode;
  if (isNumber(p.intervalSec)) out.intervalSec = p.intervalSec;
  if (isNumber(p.scrollDepth)) out.scrollDepth = p.scrollDepth;
  if (isBoolean(p.allMonitors)) out.allMonitors = p.allMonitors;
  ctl.update(out);
  if (isBoolean(p.contentProtection)) {
    ctl.update({ contentProtection: p.contentProtection });
    ctl.host.commands.setContentProtection(p.contentProtection).catch(ignore);
  }
}

type SimpleSetting = "opacity" | "fieldOpacity" | "ocrMode" | "intervalSec" | "scrollDepth" | "allMonitors";

/** A settings control changed: first the page's state, then the store. */
export function changeSetting<K extends SimpleSetting>(
  ctl: OverlayController,
  key: K,
  value: AppState[K],
): void {
  ctl.update({ [key]: value } as Partial<AppState>);
  // The two opacities are written by the settings-loaded rule whenever they change.
  if (key !== "opacity" && key !== "fieldOpacity") storeSet(ctl, key, value);
}

export function changeContentProtection(ctl: OverlayController, enabled: boolean): void {
  ctl.update({ contentProtection: enabled });
  ctl.host.commands.setContentProtection(enabled).catch(ignore);
}

export function selectMode(ctl: OverlayController, mode: string): void {
  ctl.update({ mode });
  storeSet(ctl, "mode", mode);
}

export function editModePrompt(ctl: OverlayController, text: string): void {
  const modePrompts = { ...ctl.state.modePrompts, [ctl.state.mode]: text };
  ctl.update({ modePrompts });
  storeSet(ctl, "modePrompts", modePrompts);
}

export function selectModel(ctl: OverlayController, model: string): void {
  ctl.update({ model, modelMenuOpen: false });
  storeSet(ctl, "model", model);
}

/** The overlay's Settings button. */
export function toggleSettingsWindow(ctl: OverlayController): void {
  if (ctl.state.settingsOpen) {
    ctl.host.commands.closeSettingsWindow().catch(ignore);
    ctl.update({ settingsOpen: false });
  } else {
    ctl.host.commands.openSettingsWindow().catch(ignore);
    ctl.update({ settingsOpen: true, historyOpen: false });
  }
}
