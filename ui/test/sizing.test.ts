import { beforeEach, describe, expect, it } from "vitest";
import { deferred, settle, startedPage, type Harness } from "./harness";
import { fitOverlayHeight, wantedHeight } from "../src/app/sizing";

beforeEach(() => {
  document.documentElement.className = "";
});

const lastSize = (h: Harness) => h.fake.callsOf("window:set_size").at(-1)?.args;

describe("fitted height", () => {
  it.each([
    ["no content gives the minimum", 0, 1080, 512],
    ["content above the minimum", 700.2, 1080, 705],
    ["the monitor cap", 5000, 1080, 994],
    ["a 555 px monitor undercuts the minimum", 0, 555, 511],
  ])("%s", (_n, content, monitor, expected) => {
    expect(wantedHeight(content, monitor)).toBe(expected);
  });

  it("caps by the monitor's logical height at scale 1.5", async () => {
    const h = await startedPage({
      monitor: { position: { x: 0, y: 0 }, size: { width: 2560, height: 1440 }, scaleFactor: 1.5 },
      outerPosition: { x: 0, y: 0 },
    });
    h.ctl.measureOverlay = () => 4000;
    await fitOverlayHeight(h.ctl);
    expect(lastSize(h)).toEqual({ width: 780, height: 883 });
    expect(h.fake.callsOf("window:set_position")).toHaveLength(0);
  });

  it("moves a low window up to the monitor's bottom edge, keeping x", async () => {
    const h = await startedPage({
      monitor: { position: { x: 1920, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 },
      outerPosition: { x: 2000, y: 900 },
    });
    h.ctl.measureOverlay = () => 600;
    await fitOverlayHeight(h.ctl);
    expect(lastSize(h)).toEqual({ width: 780, height: 604 });
    expect(h.fake.callsOf("window:set_position").at(-1)?.args).toEqual({ x: 2000, y: 476 });
  });

  it("falls back to the screen's height when the monitor cannot be read", async () => {
    const h = await startedPage();
    h.fake.fail("window:current_monitor", "Command window:current_monitor not allowed by ACL");
    h.ctl.measureOverlay = () => 10;
    await fitOverlayHeight(h.ctl);
    expect(lastSize(h)?.height).toBe(wantedHeight(10, screen.availHeight || 900));
  });

  it("does nothing while the sign-in card is shown or in the settings window", async () => {
    const h = await startedPage({ label: "settings" });
    h.ctl.measureOverlay = () => 100;
    await fitOverlayHeight(h.ctl);
    expect(h.fake.callsOf("window:set_size")).toHaveLength(0);
    const m = await startedPage();
    const before = m.fake.callsOf("window:set_size").length;
    await fitOverlayHeight(m.ctl); // measure answers null: no overlay
    expect(m.fake.callsOf("window:set_size").length).toBe(before);
  });

  it("fits at most once per frame however many pieces arrive", async () => {
    const h = await startedPage();
    h.ctl.measureOverlay = () => 300;
    h.ctl.update({ expanded: true, messages: [{ role: "assistant", content: "" }] });
    h.scheduler.runFrame();
    await settle();
    const before = h.fake.callsOf("window:set_size").length;
    for (let i = 0; i < 50; i++) h.fake.emitHost("ai-chunk", { content: "x" });
    expect(h.scheduler.frames.size).toBe(1);
    h.scheduler.runFrame();
    await settle();
    expect(h.fake.callsOf("window:set_size").length).toBe(before + 1);
  });
});

describe("window size and the expanded state", () => {
  it("shows the gate size until signed in, then the collapsed size", async () => {
    const h = await startedPage();
    // Signed in from the start chain: collapsed, since nothing expands it.
    expect(h.ctl.state.expanded).toBe(false);
    expect(lastSize(h)).toEqual({ width: 780, height: 135 });
    h.ctl.setAccount({ signed_in: false });
    expect(lastSize(h)).toEqual({ width: 780, height: 470 });
    expect(h.ctl.state.expanded).toBe(true);
  });

  it("expands on conditions, and the button's collapse holds until one changes", async () => {
    const h = await startedPage();
    h.ctl.update({ messages: [{ role: "user", content: "q" }] });
    expect(h.ctl.state.expanded).toBe(true);
    h.ctl.update({ expanded: false });
    h.ctl.update({ busy: true });
    expect(h.ctl.state.expanded).toBe(true);
    h.ctl.update({ expanded: false });
    h.ctl.update({ messages: [{ role: "user", content: "q" }, { role: "assistant", content: "" }] });
    h.ctl.update({ expanded: false });
    // Streamed pieces do not expand it again…
    h.fake.emitHost("ai-chunk", { content: "piece" });
    expect(h.ctl.state.expanded).toBe(false);
    // …the end of the request does.
    h.ctl.update({ busy: false });
    expect(h.ctl.state.expanded).toBe(true);
  });

  // A fit queued or under way while expanded must not undo the fixed size that a collapse or
  // the sign-in card sets meanwhile.
  it.each([
    ["a collapse, with the fit still queued", "collapse", "queued", 135],
    ["a collapse, with the fit reading the monitor", "collapse", "reading", 135],
    ["the sign-in card, with the fit still queued", "sign-out", "queued", 470],
    ["the sign-in card, with the fit reading the monitor", "sign-out", "reading", 470],
  ] as const)("keeps the size of %s", async (_n, change, fit, height) => {
    const h = await startedPage();
    h.ctl.measureOverlay = () => 300;
    h.scheduler.runFrame(); // the start's reveal
    h.ctl.update({ messages: [{ role: "user", content: "q" }] });
    expect(h.scheduler.frames.size).toBe(1);
    const monitor = deferred<unknown>();
    const real = h.fake.monitor;
    h.fake.on("window:current_monitor", () => monitor.promise);
    if (fit === "reading") {
      h.scheduler.runFrame();
      await settle();
      expect(h.fake.callsOf("window:current_monitor")).toHaveLength(1);
    }
    if (change === "collapse") h.ctl.update({ expanded: false });
    else h.ctl.setAccount({ signed_in: false });
    expect(lastSize(h)).toEqual({ width: 780, height });
    h.scheduler.runFrame();
    monitor.resolve(real);
    await settle();
    expect(lastSize(h)).toEqual({ width: 780, height });
    expect(h.fake.callsOf("window:set_position")).toHaveLength(0);
  });

  it("never collapses by itself", async () => {
    const h = await startedPage();
    h.ctl.update({ listening: true });
    h.ctl.update({ listening: false });
    expect(h.ctl.state.expanded).toBe(true);
  });

  it("restores the collapsed state when the settings window closes and nothing else holds", async () => {
    const h = await startedPage();
    h.ctl.update({ settingsOpen: true });
    expect(h.ctl.state.expanded).toBe(true);
    h.ctl.update({ settingsOpen: false });
    expect(h.ctl.state.expanded).toBe(false);
    h.ctl.update({ settingsOpen: true });
    h.ctl.update({ messages: [{ role: "user", content: "q" }] });
    h.ctl.update({ settingsOpen: false });
    expect(h.ctl.state.expanded).toBe(true);
  });
});
