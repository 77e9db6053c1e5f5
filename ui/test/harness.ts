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
  /** Runs the callbacks due at the next animation frame. */
  runFrame(): void {
    const due = [...this.frames.values()];
    this.frames.clear();
    this.framesRun++;
    for (const cb of due) cb();
  }
  advance(ms: number): void {
    this.now += ms;
    const due = this.timers.filter((t) => t.at <= this.now).sort((a, b) => a.at - b.at);
    this.timers = this.timers.filter((t) => t.at > this.now);
    for (const t of due) t.cb();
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

/** A page that has finished its start chain, signed in. */
export async function startedPage(options: FakeHostOptions = {}): Promise<Harness> {
  const h = makePage(options);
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
