// A page controller over the fake host, with animation frames and timers under test control.
import { OverlayController, type Scheduler } from "../src/app/controller";
import { createHost } from "../src/host";
import { FakeHost, FakeHub, type FakeHostOptions } from "../src/host/fake";

export class ManualScheduler implements Scheduler {
  private nextId = 1;
  frames = new Map<number, () => void>();
  timers: { id: number; at: number; cb: () => void }[] = [];
  now = 0;
  framesRun = 0;

  frame(cb: () => void): number {
    const id = this.nextId++;
    this.frames.set(id, cb);
    return id;
  }
  cancelFrame(id: number): void {
    this.frames.delete(id);
  }
  timeout(cb: () => void, ms: number): number {
    const id = this.nextId++;
    this.timers.push({ id, at: this.now + ms, cb });
    return id;
  }
  cancelTimeout(id: number): void {
    this.timers = this.timers.filter((t) => t.id !== id);
  }
  /** Runs the callbacks due at the next animation frame. */
  runFrame(): void {
    const due = [...this.frames.values()];
    this.frames.clear();
    this.framesRun++;
    for (const cb of due) cb();
  }
  /** Moves the clock on, firing each due timer at its own time, also those set meanwhile. */
  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      const due = this.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at || a.id - b.id);
      if (due.length === 0) break;
      const next = due[0];
      this.timers = this.timers.filter((t) => t !== next);
      this.now = next.at;
      next.cb();
    }
    this.now = end;
  }
}

/** Lets every settled promise chain run. */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

export interface Harness {
  fake: FakeHost;
  ctl: OverlayController;
  scheduler: ManualScheduler;
}

export function makePage(options: FakeHostOptions = {}, mount = true): Harness {
  const fake = new FakeHost(options);
  const scheduler = new ManualScheduler();
  const ctl = new OverlayController(
    createHost(() => fake.bridge),
    scheduler,
  );
  if (mount) ctl.mount();
  return { fake, ctl, scheduler };
}

/**
 * A page that has finished its start chain, signed in, with the flows that are loaded after
 * the first frame at hand.
 */
export async function startedPage(options: FakeHostOptions = {}): Promise<Harness> {
  const h = makePage(options);
  if (h.ctl.mode === "main") await h.ctl.loadFlows();
  await settle();
  return h;
}

/** A promise resolved or rejected from the test: a host call that answers later. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export { FakeHub, FakeHost };

/** True when the text has no lone surrogate (works on runtimes without isWellFormed). */
export function wellFormed(text: string): boolean {
  return !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text);
}
