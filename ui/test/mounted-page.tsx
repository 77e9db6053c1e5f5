// The whole overlay page rendered into a fresh element per test, over a fake host.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach } from "vitest";
import { OverlayApp } from "../src/app/OverlayApp";
import type { OverlayController } from "../src/app/controller";
import { createHost } from "../src/host";
import type { FakeHost } from "../src/host/fake";
import { ManualScheduler, settle } from "./harness";

export interface MountedPage {
  /** This test's element; replaced before each test. */
  readonly root: HTMLDivElement;
  /** Renders the page into `into` (the root by default) and lets its start-up settle. */
  mount(fake: FakeHost, into?: HTMLElement): Promise<OverlayController>;
  /** The element with this data-testid, if any. */
  el(testid: string): HTMLElement | null;
}

/** Registers the per-test root set-up and clean-up of the calling suite. */
export function mountedPage(): MountedPage {
  let root!: HTMLDivElement;
  const mounted: HTMLElement[] = [];
  beforeEach(() => {
    document.documentElement.className = "";
    root = document.createElement("div");
    document.body.appendChild(root);
  });
  afterEach(() => {
    for (const element of mounted.splice(0)) render(null, element);
    render(null, root);
    root.remove();
  });
  return {
    get root() {
      return root;
    },
    async mount(fake, into = root) {
      let ctl!: OverlayController;
      mounted.push(into);
      await act(async () => {
        render(
          <OverlayApp
            host={createHost(() => fake.bridge)}
            scheduler={new ManualScheduler()}
            onReady={(c) => (ctl = c)}
          />,
          into,
        );
      });
      // The overlay's flows are fetched right after its first frame; tests start with them in.
      if (ctl.mode === "main") await act(() => ctl.loadFlows().then(() => {}));
      await act(() => settle());
      return ctl;
    },
    el: (testid) => root.querySelector<HTMLElement>(`[data-testid=${testid}]`),
  };
}
