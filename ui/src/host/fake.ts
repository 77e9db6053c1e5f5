// An in-memory host for tests and for page tests in a plain browser: scriptable command
// handlers, recorded calls, events delivered to listeners of every window on the same hub,
// and one shared settings store.
import type { LumvoBridge } from "./bridge";

export interface RecordedCall {
  name: string;
  args: Record<string, unknown>;
}

export type FakeHandler = (args: Record<string, unknown>, host: FakeHost) => unknown;

/** What both windows share: the settings store and the event broadcast. */
export class FakeHub {
  readonly store = new Map<string, unknown>();
  storeLoadError: string | null = null;
  readonly hosts: FakeHost[] = [];
  /** Every event any page emitted, in order. */
  readonly emitted: { from: string; event: string; payload: unknown }[] = [];

  broadcast(event: string, payload: unknown): void {
    for (const host of this.hosts) host.deliver(event, payload);
  }
}

export interface FakeHostOptions {
  label?: string;
  hub?: FakeHub;
  /** Answers of window:current_monitor and friends, physical pixels. */
  monitor?: {
    position: { x: number; y: number };
    size: { width: number; height: number };
    scaleFactor: number;
  } | null;
  outerPosition?: { x: number; y: number };
  version?: string;
}

const ACL_REFUSED = (name: string) => `Command ${name} not allowed by ACL`;
/** How the host answers an operation it grants but does not carry, as the updater today. */
export const NOT_PROVIDED = (name: string) => `operation ${name} is not provided by this build`;

/** A scripted release server behind the updater operations. */
export interface UpdaterScript {
  /** What a check answers: the newer release, or null when up to date. */
  latest?: { version: string; [field: string]: unknown } | null;
  checkError?: string;
  installError?: string;
  restartError?: string;
}

export class FakeHost {
  readonly label: string;
  readonly hub: FakeHub;
  readonly calls: RecordedCall[] = [];
  readonly handlers = new Map<string, FakeHandler>();
  private readonly listeners = new Map<number, { event: string; handler: (p: unknown) => void }>();
  private nextListener = 1;
  monitor: FakeHostOptions["monitor"];
  outerPosition: { x: number; y: number };
  /** The last size the page gave its window, logical pixels. */
  size: { width: number; height: number } | null = null;

  constructor(options: FakeHostOptions = {}) {
    this.label = options.label ?? "main";
    this.hub = options.hub ?? new FakeHub();
    this.hub.hosts.push(this);
    this.monitor =
      options.monitor === undefined
        ? { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 }
        : options.monitor;
    this.outerPosition = options.outerPosition ?? { x: 100, y: 100 };
    this.installDefaults(options.version ?? "1.0.32");
  }

  /** Replaces the answer of one command or operation; a thrown value becomes the rejection. */
  on(name: string, handler: FakeHandler): this {
    this.handlers.set(name, handler);
    return this;
  }

  /** Makes a command reject with the given error text. */
  fail(name: string, text: string): this {
    return this.on(name, () => {
      throw text;
    });
  }

  /** Puts a scripted updater in place of the missing one; restart is then recorded too. */
  scriptUpdater(script: UpdaterScript): this {
    this.on("updater:check", () => {
      if (script.checkError !== undefined) throw script.checkError;
      return script.latest ?? null;
    });
    this.on("updater:download_and_install", () => {
      if (script.installError !== undefined) throw script.installError;
      return null;
    });
    this.on("process:restart", () => {
      if (script.restartError !== undefined) throw script.restartError;
      return null;
    });
    return this;
  }

  callsOf(name: string): RecordedCall[] {
    return this.calls.filter((c) => c.name === name);
  }

  names(): string[] {
    return this.calls.map((c) => c.name);
  }

  listenerCount(event?: string): number {
    let n = 0;
    for (const l of this.listeners.values()) if (event === undefined || l.event === event) n++;
    return n;
  }

  /** A host broadcast, as the host sends it to every window. */
  emitHost(event: string, payload: unknown = null): void {
    this.hub.broadcast(event, payload);
  }

  deliver(event: string, payload: unknown): void {
    for (const l of [...this.listeners.values()]) if (l.event === event) l.handler(payload);
  }

  readonly bridge: LumvoBridge = {
    label: "",
    invoke: (name, args) => this.invoke(name, (args ?? {}) as Record<string, unknown>),
    listen: (event, handler) => {
      const id = this.nextListener++;
      this.listeners.set(id, { event, handler });
      return id;
    },
    unlisten: (id) => {
      this.listeners.delete(id);
    },
  };

  private async invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name, args: structuredClone(args) });
    const handler = this.handlers.get(name);
    if (!handler) {
      if (name.includes(":")) throw ACL_REFUSED(name);
      throw `command ${name} not found`;
    }
    return structuredClone(await handler(args, this));
  }

  private installDefaults(version: string): void {
    (this.bridge as { label: string }).label = this.label;
    const hub = this.hub;
    const storeReady = () => {
      if (hub.storeLoadError) throw hub.storeLoadError;
    };
    const nothing = () => null;
    for (const name of [
      "set_content_protection",
      "set_click_through",
      "toggle_fullscreen",
      "reveal_main",
      "open_settings_window",
      "close_settings_window",
      "quit_app",
      "sign_out",
      "sign_in",
      "ask_ai",
      "ask_ai_vision",
      "stop_ai",
      "add_message",
      "delete_conversation",
      "start_listening",
      "stop_listening",
      "window:start_dragging",
      "window:toggle_maximize",
    ])
      this.on(name, nothing);
    this.on("auth_status", () => true);
    this.on("capture_protection_supported", () => true);
    this.on("account_me", () => ({ email: "ada@example.test", plan: "pro" }));
    let nextConversation = 1;
    this.on("create_conversation", () => nextConversation++);
    this.on("list_conversations", () => []);
    this.on("search_conversations", () => []);
    this.on("get_messages", () => []);
    this.on("event:emit", (a) => {
      hub.emitted.push({ from: this.label, event: String(a.event), payload: a.payload });
      hub.broadcast(String(a.event), a.payload ?? null);
      return null;
    });
    this.on("app:version", () => version);
    for (const name of ["updater:check", "updater:download_and_install"])
      this.on(name, () => {
        throw NOT_PROVIDED(name);
      });
    this.on("process:restart", nothing);
    this.on("window:set_size", (a) => {
      this.size = { width: Number(a.width), height: Number(a.height) };
      return null;
    });
    this.on("window:set_position", (a) => {
      const scale = this.monitor?.scaleFactor ?? 1;
      this.outerPosition = { x: Math.round(Number(a.x) * scale), y: Math.round(Number(a.y) * scale) };
      return null;
    });
    this.on("window:outer_position", () => this.outerPosition);
    this.on("window:current_monitor", () =>
      this.monitor ? { name: "fake-0", ...this.monitor } : null,
    );
    this.on("window:scale_factor", () => this.monitor?.scaleFactor ?? 1);
    this.on("store:load", () => {
      storeReady();
      return null;
    });
    this.on("store:get", (a) => {
      storeReady();
      const key = String(a.key);
      return hub.store.has(key) ? hub.store.get(key) : null;
    });
    this.on("store:has", (a) => hub.store.has(String(a.key)));
    this.on("store:set", (a) => {
      storeReady();
      hub.store.set(String(a.key), structuredClone(a.value));
      return null;
    });
    this.on("store:delete", (a) => {
      hub.store.delete(String(a.key));
      return null;
    });
    this.on("store:save", nothing);
  }
}

/** Installs a fake host as this page's `window.__lumvo` and returns it. */
export function installFakeHost(options: FakeHostOptions = {}): FakeHost {
  const host = new FakeHost(options);
  window.__lumvo = host.bridge;
  return host;
}
