// The chat's bubbles: a streamed answer grows in the one text node it started with.
import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";
import type { OverlayController } from "../src/app/controller";
import type { ChatMessage } from "../src/host";
import { FakeHost } from "../src/host/fake";
import { FRAME_TEXT } from "../src/components/MessageList";
import { type ManualScheduler, settle } from "./harness";
import { mountedPage } from "./mounted-page";

const page = mountedPage();

const bubbles = () => [...page.root.querySelectorAll<HTMLElement>("[data-testid=bubble]")];
// Right inside the bubble: text in an inline element is laid out anew at every frame.
const answerNode = () => {
  const el = bubbles().at(-1)!;
  expect(el.childNodes).toHaveLength(1);
  expect(el.firstChild).toBeInstanceOf(Text);
  return el.firstChild as Text;
};

// "hi" typed and sent: the answer's bubble waits with its dots.
async function ask(ctl: OverlayController) {
  await act(async () => {
    ctl.update({ composer: "hi" });
    page.root
      .querySelector("[data-testid=composer-input]")!
      .dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", cancelable: true }));
    await settle();
  });
}

describe("message list", () => {
  it("appends streamed pieces to the answer's text node and ends with the whole answer", async () => {
    const fake = new FakeHost();
    const pieces = ["Hel", "lo", ", ", "<b>world</b>", " ✓"];
    let release!: () => void;
    fake.on("ask_ai", () => new Promise<null>((r) => (release = () => r(null))));
    const ctl = await page.mount(fake);
    await ask(ctl);
    expect(bubbles().at(-1)!.querySelector(".dots")).not.toBeNull();

    await act(() => fake.emitHost("ai-chunk", { content: pieces[0] }));
    const node = answerNode();
    expect(node.data).toBe("Hel");
    // Only the new end is handed to the engine, never the whole answer again.
    const append = vi.spyOn(node, "appendData");
    let shown = "Hel";
    for (const piece of pieces.slice(1)) {
      await act(() => fake.emitHost("ai-chunk", { content: piece }));
      shown += piece;
      expect(answerNode()).toBe(node);
      expect(append).toHaveBeenLastCalledWith(piece);
      expect(node.data).toBe(shown);
    }
    await act(async () => {
      release();
      await settle();
    });
    expect(bubbles().map((b) => b.textContent)).toEqual(["hi", "Hello, <b>world</b> ✓"]);
    expect(page.root.querySelector(".bubble b")).toBeNull();
    expect(answerNode()).toBe(node);
  });

  it("grows the answer by a bounded piece a frame, however many batches come between frames", async () => {
    const fake = new FakeHost();
    fake.on("ask_ai", () => new Promise<null>(() => {}));
    const ctl = await page.mount(fake);
    const frames = ctl.scheduler as ManualScheduler;
    await ask(ctl);
    await act(() => fake.emitHost("ai-chunk", { content: "Start" }));
    const node = answerNode();
    // Two batches before the next frame, together longer than a frame may add to the node.
    const burst = "x".repeat(FRAME_TEXT) + "y".repeat(FRAME_TEXT + 10);
    await act(() => fake.emitHost("ai-chunk", { content: burst.slice(0, FRAME_TEXT - 10) }));
    await act(() => fake.emitHost("ai-chunk", { content: burst.slice(FRAME_TEXT - 10) }));
    const whole = "Start" + burst;
    expect(node.data).toBe(whole.slice(0, 5 + FRAME_TEXT));
    const fits = vi.spyOn(ctl, "scheduleFit");
    await act(() => frames.runFrame());
    expect(node.data).toBe(whole.slice(0, 5 + 2 * FRAME_TEXT));
    expect(fits).toHaveBeenCalled();
    // A piece arriving meanwhile joins the rest behind what waited.
    await act(() => fake.emitHost("ai-chunk", { content: "!" }));
    expect(node.data).toBe(whole.slice(0, 5 + 2 * FRAME_TEXT));
    await act(() => frames.runFrame());
    expect(answerNode()).toBe(node);
    expect(node.data).toBe(whole + "!");
    expect(ctl.state.messages.at(-1)!.content).toBe(whole + "!");
    // Once it has caught up, the next frame gives a whole frame's room again.
    await act(() => frames.runFrame());
    await act(() => fake.emitHost("ai-chunk", { content: "z".repeat(FRAME_TEXT) }));
    expect(node.data).toBe(whole + "!" + "z".repeat(FRAME_TEXT));
  });

  // Other chats in the same places: a loaded conversation, a shorter or a different text.
  it.each([
    ["a longer text that does not start with the old one", "Other, and longer than before"],
    ["a shorter text", "Hel"],
    ["the same length, another text", "Jello"],
    ["an empty text", ""],
  ])("shows %s in place of a message", async (_, next) => {
    const ctl = await page.mount(new FakeHost());
    const chat = (second: string): ChatMessage[] => [
      { role: "user", content: "q" },
      { role: "assistant", content: second },
    ];
    await act(() => ctl.update({ messages: chat("Hello") }));
    expect(bubbles()[1].textContent).toBe("Hello");
    await act(() => ctl.update({ messages: chat(next) }));
    expect(bubbles()[1].textContent).toBe(next);
    await act(() => ctl.update({ messages: chat(next + "!") }));
    expect(bubbles()[1].textContent).toBe(next + "!");
  });
});
