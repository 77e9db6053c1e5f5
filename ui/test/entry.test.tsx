// The page's entry as the host loads it: the overlay's first frame drawn before the rest of
// the page's code, then the page mounted once over it.
import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../src/host/fake";
import { deferred } from "./harness";

let root: HTMLElement;

beforeEach(() => {
  vi.resetModules();
  document.documentElement.className = "";
  root = document.createElement("div");
  root.id = "root";
  document.body.appendChild(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  delete window.__lumvo;
});

/** Runs the entry over the fake host; returns once its own module has run. */
async function loadEntry(fake: FakeHost): Promise<void> {
  window.__lumvo = fake.bridge;
  await import("../src/main");
}

const testid = (id: string) => root.querySelector(`[data-testid=${id}]`);

// The page's code comes in by dynamic imports, which take well over vi.waitFor's default second
// on a loaded machine; a wait that gives up early leaves a page running into the next test.
const waitFor = <T,>(check: () => T) => vi.waitFor(check, { timeout: 10_000 });
vi.setConfig({ testTimeout: 30_000 });

describe("the overlay's first frame", () => {
  it("is the card's loading line, sized for it and revealed on its animation frame", async () => {
    const fake = new FakeHost();
    await loadEntry(fake);
    expect(testid("gate")?.textContent).toContain("Loading…");
    const sizes = () => fake.callsOf("window:set_size").map((c) => c.args);
    expect(sizes()).toEqual([{ width: 780, height: 470 }]);
    await waitFor(() => expect(fake.callsOf("reveal_main")).toHaveLength(1));

    // The page then mounts over it once, and neither sizes for the card nor reveals again.
    await waitFor(() => expect(testid("overlay")).not.toBeNull());
    expect(fake.callsOf("store:load")).toHaveLength(1);
    expect(fake.callsOf("reveal_main")).toHaveLength(1);
    expect(sizes()).toEqual([
      { width: 780, height: 470 },
      { width: 780, height: 135 },
    ]);
  });

  it("is what the page itself draws while the account is not known", async () => {
    const fake = new FakeHost();
    const status = deferred<boolean>();
    fake.on("auth_status", () => status.promise);
    await loadEntry(fake);
    const first = root.innerHTML;
    await waitFor(() => expect(fake.callsOf("auth_status")).toHaveLength(1));
    expect(root.innerHTML).toBe(first);

    status.resolve(false);
    await waitFor(() => expect(testid("sign-in")).not.toBeNull());
  });

  it("moves the window from its title bar and quits from its close button", async () => {
    const fake = new FakeHost();
    fake.on("store:load", () => new Promise(() => {}));
    await loadEntry(fake);
    const titlebar = root.querySelector<HTMLElement>(".titlebar")!;
    titlebar.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    titlebar.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 2 }));
    testid("btn-close")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    expect(fake.callsOf("window:start_dragging")).toHaveLength(1);
    expect(fake.callsOf("window:toggle_maximize")).toHaveLength(1);
    expect(fake.callsOf("quit_app")).toHaveLength(1);
    // The page's code is in before the next test puts in its own bridge.
    await waitFor(() => expect(fake.callsOf("store:load")).toHaveLength(1));
    await waitFor(() => expect(fake.callsOf("reveal_main")).toHaveLength(1));
  });
});

describe("the settings window's entry", () => {
  it("draws nothing before its panel and leaves its window as it is", async () => {
    const fake = new FakeHost({ label: "settings" });
    await loadEntry(fake);
    expect(root.innerHTML).toBe("");
    await waitFor(() => expect(testid("settings-panel")).not.toBeNull());
    await waitFor(() =>
      expect(document.documentElement.classList.contains("settings-window")).toBe(true),
    );
    expect(fake.callsOf("store:load")).toHaveLength(1);
    expect(fake.callsOf("reveal_main")).toHaveLength(0);
    expect(fake.callsOf("window:set_size")).toHaveLength(0);
  });
});
