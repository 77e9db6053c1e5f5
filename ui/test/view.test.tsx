import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { OverlayApp } from "../src/app/OverlayApp";
import { createHost } from "../src/host";
import { FakeHost } from "../src/host/fake";
import { ManualScheduler, deferred, settle } from "./harness";
import { mountedPage } from "./mounted-page";

const page = mountedPage();

const text = () => page.root.textContent ?? "";

describe("sign-in card", () => {
  it("shows the loading line until the account is known", async () => {
    const fake = new FakeHost();
    fake.on("auth_status", () => new Promise(() => {}));
    await page.mount(fake);
    expect(text()).toContain("Loading…");
    expect(text()).not.toContain("Welcome to Lumvo");
  });

  it("offers sign-in while signed out and shows errors as plain text", async () => {
    const fake = new FakeHost();
    fake.on("auth_status", () => false);
    fake.fail("sign_in", "<b>502</b> Bad Gateway");
    await page.mount(fake);
    expect(text()).toContain("Welcome to Lumvo");
    expect(text()).toContain("Your live AI copilot. Sign in to continue.");
    expect(text()).toContain("A browser window opens to sign you in, then brings you right back.");
    const button = page.root.querySelector<HTMLButtonElement>("[data-testid=sign-in]")!;
    expect(button.textContent).toBe("Sign in / Sign up");
    await act(async () => {
      button.click();
      await settle();
    });
    const error = page.root.querySelector("[data-testid=gate-error]")!;
    expect(error.textContent).toBe("<b>502</b> Bad Gateway");
    expect(error.querySelector("b")).toBeNull();
    expect(page.root.querySelectorAll(".tb")).toHaveLength(1);
  });

  it("moves the window by its brand and quits from its power button, already while loading", async () => {
    const fake = new FakeHost();
    fake.on("auth_status", () => new Promise(() => {}));
    await page.mount(fake);
    expect(page.root.querySelector(".brand-name")!.textContent).toBe("Lumvo");
    expect(page.root.querySelector(".brand-dot")!.hasAttribute("data-tip")).toBe(false);
    await act(() => {
      page.root
        .querySelector(".brand-name")!
        .dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    });
    expect(fake.callsOf("window:start_dragging")).toHaveLength(1);
    const close = page.el("btn-close")!;
    expect(close.getAttribute("aria-label")).toBe("Close Lumvo");
    expect(close.querySelectorAll("svg path")).toHaveLength(2);
    await act(async () => {
      close.click();
      await settle();
    });
    expect(fake.callsOf("quit_app")).toHaveLength(1);
  });
});

describe("overlay", () => {
  it("has the eleven title buttons in order", async () => {
    const ctl = await page.mount(new FakeHost());
    const tips = [...page.root.querySelectorAll(".titlebar .tb")].map((b) => b.getAttribute("data-tip"));
    expect(tips).toEqual([
      "History",
      "Clear chat",
      "Read screen (Ctrl+Shift+S)",
      "Continuous read (Ctrl+Shift+C)",
      "Manual capture (scroll yourself; I grab each new view)",
      "Start copilot (listen) (Ctrl+Shift+Space)",
      "Activate Click-through (Ctrl+Shift+X)",
      "Fullscreen",
      "Settings",
      "Expand",
      "Close Lumvo",
    ]);
    await act(() => ctl.update({ continuousRead: true, intervalSec: 3, scrollCapture: true, scrollViews: 1 }));
    expect(page.root.querySelector("[data-testid=btn-continuous]")!.getAttribute("data-tip")).toBe(
      "Continuous read: ON (3s)",
    );
    expect(page.root.querySelector("[data-testid=btn-scroll]")!.getAttribute("data-tip")).toBe(
      "Capturing as you scroll, 1 view · click to finish & send",
    );
  });

  it("sends on Enter, not on Shift+Enter, and keeps markup in answers as text", async () => {
    const fake = new FakeHost();
    fake.on("ask_ai", () => {
      fake.emitHost("ai-chunk", { content: "<img src=x onerror=alert(1)>" });
      return null;
    });
    const ctl = await page.mount(fake);
    const input = page.root.querySelector<HTMLTextAreaElement>("[data-testid=composer-input]")!;
    expect(input.placeholder).toBe("Type a message…  (Enter to send)");
    await act(() => ctl.update({ composer: "line one" }));
    const shift = new KeyboardEvent("keydown", { key: "Enter", shiftKey: true, cancelable: true });
    input.dispatchEvent(shift);
    expect(shift.defaultPrevented).toBe(false);
    expect(fake.callsOf("ask_ai")).toHaveLength(0);
    await act(async () => {
      const enter = new KeyboardEvent("keydown", { key: "Enter", cancelable: true });
      input.dispatchEvent(enter);
      expect(enter.defaultPrevented).toBe(true);
      await settle();
    });
    expect(fake.callsOf("ask_ai")).toHaveLength(1);
    const bubbles = [...page.root.querySelectorAll("[data-testid=bubble]")];
    expect(bubbles.map((b) => b.textContent)).toEqual(["line one", "<img src=x onerror=alert(1)>"]);
    expect(page.root.querySelector(".bubble img")).toBeNull();
  });

  it("ends a reply that hangs on Clear chat, so Send and Enter work again", async () => {
    const fake = new FakeHost();
    // As the host does: a stop ends the running request, which then answers null.
    const hanging = deferred<null>();
    fake.on("ask_ai", () => hanging.promise);
    fake.on("stop_ai", () => {
      hanging.resolve(null);
      return null;
    });
    const ctl = await page.mount(fake);
    const input = page.root.querySelector<HTMLTextAreaElement>("[data-testid=composer-input]")!;
    const send = () => page.root.querySelector<HTMLButtonElement>("[data-testid=send]")!;
    const enter = () =>
      act(async () => {
        input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", cancelable: true }));
        await settle();
      });
    await act(() => ctl.update({ composer: "one" }));
    await enter();
    await act(() => fake.emitHost("ai-chunk", { content: "part" }));
    await act(() => ctl.update({ composer: "two" }));
    expect(send().disabled).toBe(true);
    await enter();
    expect(fake.callsOf("ask_ai")).toHaveLength(1);

    await act(async () => {
      page.el("btn-clear")!.click();
      await settle();
    });
    expect(fake.callsOf("stop_ai")).toHaveLength(1);
    expect(ctl.state.busy).toBe(false);
    expect(send().disabled).toBe(false);
    // What arrived stays in the conversation it was asked in.
    expect(fake.callsOf("add_message").map((c) => c.args)).toEqual([
      { conversationId: 1, role: "user", content: "one" },
      { conversationId: 1, role: "assistant", content: "part" },
    ]);
    fake.on("ask_ai", () => null);
    await enter();
    expect(fake.callsOf("ask_ai")).toHaveLength(2);
    expect(ctl.state.conversationId).toBe(2);
  });

  it("disables send for blank text and hides the hint while history is open", async () => {
    const ctl = await page.mount(new FakeHost());
    await act(() => ctl.update({ composer: "   ", expanded: true }));
    expect(page.root.querySelector<HTMLButtonElement>("[data-testid=send]")!.disabled).toBe(true);
    expect(text()).toContain("Ask anything. Responses stream in live.");
    await act(() => ctl.update({ historyOpen: true }));
    expect(text()).not.toContain("Ask anything.");
    expect(text()).toContain("No conversations yet.");
  });
});

describe("settings window", () => {
  it("is locked while signed out and closes itself", async () => {
    const fake = new FakeHost({ label: "settings" });
    fake.on("auth_status", () => false);
    await page.mount(fake);
    expect(text()).toContain("Settings locked");
    expect(text()).toContain("Sign in from the Lumvo window to use settings.");
    expect(fake.callsOf("close_settings_window").length).toBeGreaterThan(0);
  });

  it("shows each tab's controls and the version footer", async () => {
    const fake = new FakeHost({ label: "settings" });
    fake.on("account_me", () => ({ plan: "free" }));
    const ctl = await page.mount(fake);
    expect(text()).toContain("Lumvo v1.0.32");
    const tab = async (id: string) =>
      act(async () => {
        page.root.querySelector<HTMLButtonElement>(`[data-testid=tab-${id}]`)!.click();
        await settle();
      });
    expect(text()).toContain("Opacity");
    expect(text()).toContain("92%");
    await tab("account");
    expect(page.root.querySelector("[data-testid=account-email]")!.textContent).toBe("-");
    await tab("modes");
    expect(text()).toContain("General prompt");
    await act(() => ctl.update({ mode: "interview" }));
    expect(text()).toContain("Job description · this session");
    await tab("screen");
    expect(text()).toContain("30s");
    await tab("model");
    expect(text()).toContain("GPT-5.6 Luna Pro");
    expect(text()).toContain("▾");
    await tab("hotkeys");
    expect(text()).toContain("These work anywhere, even when Lumvo is not the active window.");
    await act(() => ctl.update({ model: "acme/custom" }));
    await tab("model");
    expect(page.root.querySelector("[data-testid=model-button]")!.textContent).toBe("acme/custom▾");
  });
});

describe("the protection row", () => {
  // What the host answers when asked whether the system can hide windows from capture.
  const cases: [string, (fake: FakeHost) => void, boolean][] = [
    ["a system that can hide windows", (f) => f.on("capture_protection_supported", () => true), true],
    ["one that cannot", (f) => f.on("capture_protection_supported", () => false), false],
    ["a host that does not say", (f) => f.fail("capture_protection_supported", "not found"), true],
  ];
  it.each(cases)("on %s", async (_name, answer, effective) => {
    const fake = new FakeHost({ label: "settings" });
    answer(fake);
    await page.mount(fake);
    const toggle = page.el("content-protection") as HTMLButtonElement;
    expect(text()).toContain("Hide from screen capture");
    expect(toggle.disabled).toBe(!effective);
    expect(toggle.getAttribute("aria-checked")).toBe(String(effective));
    expect(toggle.classList.contains("on")).toBe(effective);
    const note = page.el("content-protection-note");
    expect(note?.textContent ?? null).toBe(
      effective ? null : "No effect on this system: other programs can still capture Lumvo.",
    );
    // Protection is asked for at start either way, and the switch changes it only where it works.
    expect(fake.callsOf("set_content_protection").map((c) => c.args)).toEqual([{ enabled: true }]);
    await act(async () => {
      toggle.click();
      await settle();
    });
    expect(fake.callsOf("set_content_protection").map((c) => c.args)).toEqual(
      effective ? [{ enabled: true }, { enabled: false }] : [{ enabled: true }],
    );
  });
});

describe("without a host", () => {
  it("shows the sign-in card instead of failing", async () => {
    await act(async () => {
      render(<OverlayApp host={createHost(() => undefined)} scheduler={new ManualScheduler()} />, page.root);
    });
    await act(async () => {
      await settle();
    });
    expect(text()).toContain("Welcome to Lumvo");
  });
});
