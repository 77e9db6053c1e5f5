// Event names: host broadcasts and the events the two windows send each other.

export const HostEvent = {
  aiChunk: "ai-chunk",
  clickThroughChanged: "click-through-changed",
  screenCaptureRequested: "screen-capture-requested",
  toggleListenRequested: "toggle-listen-requested",
  toggleContinuousRequested: "toggle-continuous-requested",
  transcriptChunk: "transcript-chunk",
  transcriptPartial: "transcript-partial",
  listeningChanged: "listening-changed",
  listeningError: "listening-error",
  authChanged: "auth-changed",
} as const;

export const WindowEvent = {
  settingsChanged: "settings-changed",
  accountSync: "account-sync",
  settingsClosed: "settings-closed",
  // The interview texts, settings window to overlay, in memory only (never stored).
  interviewContext: "interview-context",
} as const;
