// Window sizes in logical pixels and the chat's fixed numbers.

export const OVERLAY_WIDTH = 780;
export const MIN_EXPANDED_HEIGHT = 512;
export const COLLAPSED_HEIGHT = 135;
export const GATE_HEIGHT = 470;
/** Share of the monitor's logical height the expanded overlay may take. */
export const MONITOR_HEIGHT_SHARE = 0.92;

export const TITLE_LENGTH = 48;
export const COPIED_MS = 1200;

export const SIGN_IN_GUARD_TEXT = "Sign in to use Lumvo, open Settings → Account.";

export const CONTEXT_MENU_RESERVE = { width: 130, height: 52 } as const;
