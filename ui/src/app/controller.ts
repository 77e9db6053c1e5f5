// One window's page: its state, the start sequence, the host-event listeners, the events
// between the two windows, and the rules that follow from state changes (expanded state,
// window size, settings broadcast). Flows live in their own modules and act through here.
import { HostEvent, WindowEvent, errorText, type Host } from "../host";
import { refreshAccount } from "./account";
import { appendChunk } from "./chat";
import { refreshConversations } from "./conversations";
import type { Flows } from "./flows";
import { applySettingsChanged, emitSettings, loadSettings, writeOpacity } from "./settings";
import { revealAtGateSize } from "./reveal";
import { applyWindowSize, fitOverlayHeight } from "./sizing";
import { checkForUpdates, installUpdate } from "./updates";
import {
  SHARED_SETTINGS,
  initialState,
  isSignedIn,
  isSignedOut,
  type AccountRecord,
  type AppState,
} from "./state";

export type WindowMode = "main" | "settings";

export interface Scheduler {
  frame(cb: () => void): number;
  cancelFrame(id: number): void;
  timeout(cb: () => void, ms: number): number;
  cancelTimeout(id: number): void;
}

export const browserScheduler: Scheduler = {
  frame: (cb) => requestAnimationFrame(() => cb()),
  cancelFrame: (id) => cancelAnimationFrame(id),
  timeout: (cb, ms) => window.setTimeout(cb, ms),
  cancelTimeout: (id) => window.clearTimeout(id),
};

/**
 * The flows of the screen-reading, listening and update features. Host events and title-bar
 * buttons reach them only through these slots, so each call acts on the state of that moment.
 * The screen-reading and listening flows are loaded after the first frame: a call that comes
 * before them waits for them, in order, and is never dropped.
 */
export interface FlowSlots {
  readScreen(): void;
  toggleContinuousRead(): void;
  toggleScrollCapture(): void;
  toggleListening(): void;
  answerTranscript(text: string): void;
  checkForUpdates(userAsked: boolean): void;
  installUpdate(): void;
}

const ignore = () => {};

export type Patch = Partial<AppState> | ((s: AppState) => Partial<AppState>);

const EXPANDING = (s: AppState) => [
  s.messages.length,
  s.busy,
  s.listening,
  s.screenReading,
  s.scrollCapture,
  s.settingsOpen,
  s.historyOpen,
];

const keepsExpanded = (s: AppState, withSettings: boolean) =>
  s.messages.length > 0 ||
  s.busy ||
  s.listening ||
  s.screenReading ||
  s.scrollCapture ||
  s.historyOpen ||
  (withSettings && s.settingsOpen);

const REFIT_ON: (keyof AppState)[] = [
  "messages",
  "busy",
  "settingsOpen",
  "historyOpen",
  "caption",
  "listening",
  "error",
  "updateState",
  "expanded",
];

export class OverlayController {
  readonly mode: WindowMode;
  state: AppState = initialState();
  /** The running request's answer; one for the whole page, it does not redraw. */
  answerBuffer = "";
  /** A conversation being created for the first message of a chat, joined by other flows. */
  pendingConversation: Promise<number> | null = null;
  /** False after a failed settings load: the store is left as it is for the rest of the run. */
  storeWritable = true;
  readonly slots: FlowSlots;
  /** Content height of the overlay, or null while it is not shown; set by the view. */
  measureOverlay: () => number | null = () => null;

  private readonly subscribers = new Set<(s: AppState) => void>();
  private flows: Flows | null = null;
  private flowsLoading: Promise<Flows | null> | null = null;
  /** Bumped by dispose, so flows that arrive for a disposed page are never created. */
  private generation = 0;
  private readonly disposers: (() => void)[] = [];
  private pendingFit: number | null = null;
  /** Bumped when the window takes a fixed size; a fit begun before that leaves it alone. */
  private fitRounds = 0;
  private savedExpanded: boolean | null = null;

  /**
   * `revealed`: the page's entry drew the first frame itself and has already sized and
   * revealed the main window for it.
   */
  constructor(
    readonly host: Host,
    readonly scheduler: Scheduler = browserScheduler,
    private readonly revealed = false,
  ) {
    this.mode = host.label() === "settings" ? "settings" : "main";
    this.slots = {
      readScreen: () => this.withFlows((f) => void f.screen.readScreen()),
      toggleContinuousRead: () =>
        this.withFlows((f) => f.screen.setContinuousRead(!this.state.continuousRead)),
      toggleScrollCapture: () => this.withFlows((f) => void f.screen.toggleScrollCapture()),
      toggleListening: () => this.withFlows((f) => void f.listening.toggleListening()),
      answerTranscript: (text) => this.withFlows((f) => void f.listening.answerTranscript(text)),
      checkForUpdates: (userAsked) => void checkForUpdates(this, userAsked),
      installUpdate: () => void installUpdate(this),
    };
  }

  subscribe(fn: (s: AppState) => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  update(patch: Patch): void {
    const prev = this.state;
    const next: AppState = { ...prev, ...(typeof patch === "function" ? patch(prev) : patch) };
    this.deriveExpanded(prev, next);
    this.state = next;
    this.afterChange(prev, next);
    for (const fn of this.subscribers) fn(next);
  }

  /** The start sequence; runs once per page load. */
  mount(): void {
    void this.startChain();
    this.registerHostListeners();
    this.writeOpacityVariables();
    const root = typeof document === "undefined" ? null : document.documentElement;
    if (this.mode === "settings") {
      root?.classList.add("settings-window");
      this.listen(WindowEvent.accountSync, (payload) => {
        if (payload && typeof payload === "object" && !Array.isArray(payload))
          this.setAccount(payload as AccountRecord);
      });
    } else {
      this.listen(WindowEvent.settingsClosed, () => this.update({ settingsOpen: false }));
      this.listen(WindowEvent.interviewContext, (payload) => {
        const p = (payload ?? {}) as Record<string, unknown>;
        if (typeof p.jobDescription === "string" && typeof p.profile === "string")
          this.update({ jobDescription: p.jobDescription, profile: p.profile });
      });
      if (!this.revealed)
        revealAtGateSize(this.host.win, this.host.commands, (cb) => this.scheduler.frame(cb));
      // Mount runs after the first frame; the flows' chunk is fetched now, so that a hotkey
      // or button right after start finds them there.
      void this.loadFlows();
    }
    this.host.app
      .version()
      .then((v) => this.update({ appVersion: typeof v === "string" ? v : String(v) }))
      .catch(ignore);
    this.slots.checkForUpdates(false);
  }

  dispose(): void {
    for (const d of this.disposers.splice(0)) d();
    this.generation++;
    this.flows?.screen.dispose();
    this.flows = null;
    this.flowsLoading = null;
    if (this.pendingFit !== null) this.scheduler.cancelFrame(this.pendingFit);
  }

  /**
   * Loads the screen-reading and listening flows once; resolves when they are there (null for
   * a page disposed meanwhile). A failed load is tried again at the next call.
   */
  loadFlows(): Promise<Flows | null> {
    if (this.flows) return Promise.resolve(this.flows);
    if (this.flowsLoading) return this.flowsLoading;
    const generation = this.generation;
    const loading = import("./flows").then(
      ({ createFlows }) => {
        if (generation !== this.generation) return null;
        this.flows = createFlows(this);
        return this.flows;
      },
      (reason: unknown) => {
        console.error("screen and listening flows failed to load", reason);
        if (this.flowsLoading === loading) this.flowsLoading = null;
        return null;
      },
    );
    this.flowsLoading = loading;
    return loading;
  }

  /** Runs at once when the flows are there, else as soon as they are, after earlier calls. */
  private withFlows(run: (flows: Flows) => void): void {
    if (this.flows) {
      run(this.flows);
      return;
    }
    void this.loadFlows().then((flows) => {
      if (flows) run(flows);
    });
  }

  private async startChain(): Promise<void> {
    await loadSettings(this);
    this.update({ contentProtection: true });
    await this.host.commands.setContentProtection(true).catch(ignore);
    if (this.mode === "settings") {
      // Unanswered, the switch shows as it always has.
      void this.host.commands.captureProtectionSupported().then(
        (supported) => this.update({ captureProtectionSupported: supported === true }),
        ignore,
      );
    }
    void refreshAccount(this);
    void refreshConversations(this, "");
    this.update({ settingsLoaded: true });
  }

  private listen(event: string, handler: (payload: unknown) => void): void {
    this.disposers.push(this.host.listen(event, handler));
  }

  private registerHostListeners(): void {
    const main = this.mode === "main";
    // No flow runs in the settings window: an answer buffer there would only grow, every
    // answer of the day kept in a text nobody reads.
    this.listen(HostEvent.aiChunk, (p) => main && appendChunk(this, p));
    this.listen(HostEvent.clickThroughChanged, (p) => {
      if (typeof p === "boolean") this.update({ clickThrough: p });
    });
    this.listen(HostEvent.screenCaptureRequested, () => main && this.slots.readScreen());
    this.listen(HostEvent.toggleListenRequested, () => main && this.slots.toggleListening());
    this.listen(
      HostEvent.toggleContinuousRequested,
      () => main && this.slots.toggleContinuousRead(),
    );
    this.listen(HostEvent.transcriptChunk, (p) => {
      if (main) this.slots.answerTranscript(typeof p === "string" ? p : "");
    });
    this.listen(HostEvent.transcriptPartial, (p) => {
      if (typeof p === "string") this.update({ caption: p });
    });
    this.listen(HostEvent.listeningChanged, (p) => {
      if (typeof p !== "boolean") return;
      this.update(p ? { listening: true } : { listening: false, caption: "" });
    });
    this.listen(HostEvent.listeningError, (p) => this.update({ error: errorText(p) }));
    this.listen(HostEvent.authChanged, () => void refreshAccount(this));
  }

  /** Sets the account record; the overlay tells the settings window of every known value. */
  setAccount(account: AccountRecord): void {
    this.update({ account });
    if (this.mode === "main") {
      this.host.events.emit(WindowEvent.accountSync, account).catch(ignore);
    } else if (isSignedOut(this.state)) {
      this.closeSelf();
    }
  }

  /** The settings window hides itself; the overlay clears its settings-open flag on the event. */
  closeSelf(): void {
    this.host.events.emit(WindowEvent.settingsClosed).catch(ignore);
    this.host.commands.closeSettingsWindow().catch(ignore);
  }

  scheduleFit(): void {
    if (this.mode !== "main") return;
    if (this.pendingFit !== null) this.scheduler.cancelFrame(this.pendingFit);
    this.pendingFit = this.scheduler.frame(() => {
      this.pendingFit = null;
      void fitOverlayHeight(this);
    });
  }

  /** Drops the queued fit and voids the one under way: the window takes a fixed size now. */
  cancelFit(): void {
    if (this.pendingFit !== null) this.scheduler.cancelFrame(this.pendingFit);
    this.pendingFit = null;
    this.fitRounds++;
  }

  /** Changes with every fixed size; a fit compares it before it sizes or moves the window. */
  get fitRound(): number {
    return this.fitRounds;
  }

  /** Shows the copied mark on one message; it ends COPIED_MS after the click that set it. */
  markCopied(index: number, ms: number): void {
    this.update({ copiedIndex: index });
    this.scheduler.timeout(() => {
      if (this.state.copiedIndex === index) this.update({ copiedIndex: null });
    }, ms);
  }

  private deriveExpanded(prev: AppState, next: AppState): void {
    const before = EXPANDING(prev);
    const after = EXPANDING(next);
    if (!prev.settingsOpen && next.settingsOpen) this.savedExpanded = prev.expanded;
    if (after.some((v, i) => v !== before[i]) && keepsExpanded(next, true)) next.expanded = true;
    if (prev.settingsOpen && !next.settingsOpen && this.savedExpanded !== null) {
      if (!keepsExpanded(next, false)) next.expanded = this.savedExpanded;
      this.savedExpanded = null;
    }
    if (!isSignedOut(prev) && isSignedOut(next)) next.expanded = true;
  }

  private afterChange(prev: AppState, next: AppState): void {
    if (prev.opacity !== next.opacity || prev.fieldOpacity !== next.fieldOpacity)
      this.writeOpacityVariables();

    if (next.settingsLoaded) {
      const justLoaded = !prev.settingsLoaded;
      if (justLoaded) {
        writeOpacity(this, true, true);
        if (this.mode === "main")
          this.listen(WindowEvent.settingsChanged, (p) => applySettingsChanged(this, p));
      } else {
        writeOpacity(this, prev.opacity !== next.opacity, prev.fieldOpacity !== next.fieldOpacity);
      }
      if (this.mode === "settings") {
        if (justLoaded || SHARED_SETTINGS.some((k) => prev[k] !== next[k])) emitSettings(this);
      }
    }

    if (this.mode === "settings") {
      if (prev.jobDescription !== next.jobDescription || prev.profile !== next.profile) {
        this.host.events
          .emit(WindowEvent.interviewContext, {
            jobDescription: next.jobDescription,
            profile: next.profile,
          })
          .catch(ignore);
      }
      return;
    }

    if (isSignedIn(prev) !== isSignedIn(next) || prev.expanded !== next.expanded) {
      applyWindowSize(this);
    }
    if (next.expanded && REFIT_ON.some((k) => prev[k] !== next[k])) this.scheduleFit();
    if (prev.busy && !next.busy) void refreshAccount(this);
  }

  private writeOpacityVariables(): void {
    if (typeof document === "undefined") return;
    const style = document.documentElement.style;
    style.setProperty("--panel-alpha", String(this.state.opacity));
    style.setProperty("--field-alpha", String(this.state.fieldOpacity));
  }
}
