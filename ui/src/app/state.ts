// Everything one window's page holds that redraws it, with the values at mount.
import type { ChatMessage, ConversationSummary, UpdateRecord } from "../host";
import { DEFAULT_MODE_PROMPTS, DEFAULT_MODEL, type ModePrompts } from "./modes";

/** Signed out is `{signed_in: false}`; signed in carries the account reply's fields too. */
export interface AccountRecord {
  signed_in: boolean;
  email?: unknown;
  [field: string]: unknown;
}

export type SettingsTab = "account" | "general" | "modes" | "screen" | "model" | "hotkeys";

export type UpdateState = "idle" | "checking" | "available" | "installing" | "uptodate" | "error";

export interface ContextMenuState {
  x: number;
  y: number;
  text: string;
}

export interface AppState {
  messages: ChatMessage[];
  composer: string;
  busy: boolean;
  screenReading: boolean;
  error: string | null;
  model: string;
  modelMenuOpen: boolean;
  copiedIndex: number | null;
  contextMenu: ContextMenuState | null;
  listening: boolean;
  caption: string;
  mode: string;
  modePrompts: ModePrompts;
  jobDescription: string;
  profile: string;
  settingsTab: SettingsTab;
  account: AccountRecord | null;
  signingIn: boolean;
  settingsOpen: boolean;
  historyOpen: boolean;
  conversations: ConversationSummary[];
  historySearch: string;
  conversationId: number | null;
  opacity: number;
  fieldOpacity: number;
  clickThrough: boolean;
  contentProtection: boolean;
  /** Whether the protection switch can hide anything on this system; null until the host says. */
  captureProtectionSupported: boolean | null;
  ocrMode: boolean;
  intervalSec: number;
  scrollDepth: number;
  allMonitors: boolean;
  continuousRead: boolean;
  scrollCapture: boolean;
  scrollViews: number;
  expanded: boolean;
  settingsLoaded: boolean;
  appVersion: string;
  heldUpdate: UpdateRecord | null;
  updateState: UpdateState;
}

export function initialState(): AppState {
  return {
    messages: [],
    composer: "",
    busy: false,
    screenReading: false,
    error: null,
    model: DEFAULT_MODEL,
    modelMenuOpen: false,
    copiedIndex: null,
    contextMenu: null,
    listening: false,
    caption: "",
    mode: "general",
    modePrompts: { ...DEFAULT_MODE_PROMPTS },
    jobDescription: "",
    profile: "",
    settingsTab: "general",
    account: null,
    signingIn: false,
    settingsOpen: false,
    historyOpen: false,
    conversations: [],
    historySearch: "",
    conversationId: null,
    opacity: 0.92,
    fieldOpacity: 0.5,
    clickThrough: false,
    contentProtection: true,
    captureProtectionSupported: null,
    ocrMode: false,
    intervalSec: 30,
    scrollDepth: 1,
    allMonitors: false,
    continuousRead: false,
    scrollCapture: false,
    scrollViews: 0,
    expanded: false,
    settingsLoaded: false,
    appVersion: "",
    heldUpdate: null,
    updateState: "idle",
  };
}

export const isSignedIn = (s: Pick<AppState, "account">) => s.account?.signed_in === true;
export const isSignedOut = (s: Pick<AppState, "account">) =>
  s.account !== null && s.account.signed_in !== true;

/** The ten values the settings window sends to the overlay. */
export const SHARED_SETTINGS = [
  "opacity",
  "fieldOpacity",
  "model",
  "mode",
  "modePrompts",
  "ocrMode",
  "intervalSec",
  "scrollDepth",
  "allMonitors",
  "contentProtection",
] as const;
