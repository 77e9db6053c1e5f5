// The page as its entry renders it: each window's view handed in once its chunk has loaded.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { PageRoot, type Views } from "../src/app/OverlayApp";
import type { OverlayController } from "../src/app/controller";
import { Overlay } from "../src/components/Overlay";
import { SettingsPanel } from "../src/components/SettingsPanel";
import { createHost } from "../src/host";
import { FakeHost } from "../src/host/fake";
import { ManualScheduler, settle } from "./harness";

let root: HTMLDivElement;

beforeEach(() => {
  document.documentElement.className = "";
  root = document.createElement("div");
  document.body.appendChild(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
});

/** Renders the page as the entry does: once with the views at hand, again as each arrives. */
function entry(fake: FakeHost) {
  const host = createHost(() => fake.bridge);
  const scheduler = new ManualScheduler();
  const readies: OverlayController[] = [];
  const show = async (views: Views) => {
    await act(() => {
      render(
        <PageRoot host={host} scheduler={scheduler} views={views} onReady={(c) => readies.push(c)} />,
        root,
      );
    });
    await act(() => settle());
  };
  return { show, readies };
}

const text = () => root.textContent ?? "";
const has = (testid: string) => root.querySelector(`[data-testid=${testid}]`) !== null;

describe("the overlay's code arriving after the first frame", () => {
  it("keeps the loading line while signed in, then shows the overlay on the same controller", async () => {
    const fake = new FakeHost();
    const page = entry(fake);
    await page.show({});
    expect(page.readies[0].state.account?.signed_in).toBe(true);
    expect(text()).toContain("Loading…");
    expect(has("sign-in")).toBe(false);
    expect(has("overlay")).toBe(false);

    await page.show({ overlay: Overlay });
    expect(has("overlay")).toBe(true);
    expect(has("gate")).toBe(false);
    // One start sequence: the page was not mounted afresh.
    expect(page.readies).toHaveLength(1);
    expect(fake.callsOf("store:load")).toHaveLength(1);
  });

  it("does not hold back the sign-in card, which needs no more code", async () => {
    const fake = new FakeHost();
    fake.on("auth_status", () => false);
    await entry(fake).show({});
    expect(text()).toContain("Welcome to Lumvo");
    expect(has("sign-in")).toBe(true);
  });
});

describe("the settings window", () => {
  it("shows its panel and never the overlay's views", async () => {
    const fake = new FakeHost({ label: "settings" });
    await entry(fake).show({ overlay: Overlay, settings: SettingsPanel });
    expect(has("settings-panel")).toBe(true);
    expect(has("overlay")).toBe(false);
    expect(has("gate")).toBe(false);
  });
});
