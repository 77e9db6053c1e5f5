import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { OverlayApp } from "../src/app/OverlayApp";
import { createHost } from "../src/host";
import { FakeHost } from "../src/host/fake";
import { ManualScheduler, deferred, settle } from "./harness";
import { mountedPage } from "./mounted-page";

const page = mountedPage();

const el = page.el;

describe("listening in the overlay", () => {
  it("turns the Listen button on at the click and off again with the reason when the start fails", async () => {
    const fake = new FakeHost();
    const start = deferred<null>();
    fake.on("start_listening", () => start.promise);
    await page.mount(fake);
    await act(() => el("btn-listen")!.click());
    expect(el("btn-listen")!.classList.contains("active")).toBe(true);
    expect(el("btn-listen")!.getAttribute("data-tip")).toBe("Stop copilot");
    expect(page.root.querySelector(".brand-dot")!.getAttribute("data-tip")).toBe("Copilot listening");
    expect(el("caption")!.textContent).toBe("Listening…");
    await act(async () => {
      start.reject("Speech service refused the key: 401 Unauthorized");
      await settle();
    });
    expect(el("btn-listen")!.classList.contains("active")).toBe(false);
    expect(el("caption")).toBeNull();
    expect(el("error-banner")!.textContent).toBe("Speech service refused the key: 401 Unauthorized");
  });

  it("shows each partial caption whole and hides the box when listening is switched off", async () => {
    const fake = new FakeHost();
    await page.mount(fake);
    await act(() => {
      fake.emitHost("listening-changed", true);
      fake.emitHost("transcript-partial", "tell me about");
      fake.emitHost("transcript-partial", "tell me about a time you failed");
    });
    expect(el("caption")!.querySelector(".caption-text")!.textContent).toBe(
      "tell me about a time you failed",
    );
    await act(() => el("btn-listen")!.click());
    expect(el("caption")).toBeNull();
    expect(fake.callsOf("stop_listening")).toHaveLength(1);
  });

  it("shows the sign-in text on the card for Ctrl+Shift+Space while signed out", async () => {
    const fake = new FakeHost();
    fake.on("auth_status", () => false);
    await page.mount(fake);
    await act(async () => {
      fake.emitHost("toggle-listen-requested");
      await settle();
    });
    expect(el("gate-error")!.textContent).toBe("Sign in to use Lumvo, open Settings → Account.");
    expect(fake.callsOf("start_listening")).toHaveLength(0);
  });
});

describe("screen reading in the overlay", () => {
  it("pulses the read buttons while the screen is read and shows the answer after the question", async () => {
    const fake = new FakeHost();
    const capture = deferred<string>();
    fake.on("capture_screen", () => capture.promise);
    fake.on("ask_ai_vision", () => {
      fake.emitHost("ai-chunk", { content: "The dialog asks to save changes." });
      return null;
    });
    await page.mount(fake);
    await act(async () => {
      el("btn-read")!.click();
      await settle();
    });
    expect(el("btn-read")!.getAttribute("data-tip")).toBe("Reading screen…");
    expect(el("btn-read")!.classList.contains("reading")).toBe(true);
    expect(el("btn-continuous")!.classList.contains("reading")).toBe(true);
    await act(async () => {
      capture.resolve("data:image/png;base64,AAAA");
      await settle();
    });
    expect(el("btn-read")!.getAttribute("data-tip")).toBe("Read screen (Ctrl+Shift+S)");
    const bubbles = [...page.root.querySelectorAll("[data-testid=bubble]")].map((b) => b.textContent);
    expect(bubbles).toEqual([
      "🖥️ Read what's on my screen and help me.",
      "The dialog asks to save changes.",
    ]);
  });

  it("counts the kept views in the Manual capture tooltip", async () => {
    const fake = new FakeHost();
    const scheduler = new ManualScheduler();
    const texts = ["first view", "second view here"];
    fake.on("ocr_screen", () => texts.shift() ?? "second view here");
    fake.on("capture_screen", () => "data:image/png;base64,AAAA");
    await act(async () => {
      render(<OverlayApp host={createHost(() => fake.bridge)} scheduler={scheduler} />, page.root);
    });
    await act(() => settle());
    await act(async () => {
      el("btn-scroll")!.click();
      await settle();
    });
    expect(el("btn-scroll")!.classList.contains("reading")).toBe(true);
    expect(el("btn-clickthrough")!.classList.contains("active")).toBe(true);
    for (let i = 0; i < 2; i++)
      await act(async () => {
        scheduler.advance(800);
        await settle();
      });
    expect(el("btn-scroll")!.getAttribute("data-tip")).toBe(
      "Capturing as you scroll, 2 views · click to finish & send",
    );
  });
});
