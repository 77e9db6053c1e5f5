// The chat's bubbles: a streamed answer grows in the one text node it started with.
import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../src/host";
import { FakeHost } from "../src/host/fake";
import { settle } from "./harness";
import { mountedPage } from "./mounted-page";

const page = mountedPage();

const bubbles = () => [...page.root.querySelectorAll<HTMLElement>("[data-testid=bubble]")];
const answerNode = () => {
  const el = bubbles().at(-1)!.firstElementChild!;
  expect(el.childNodes).toHaveLength(1);
  return el.firstChild as Text;
};

describe("message list", () => {
  it("appends streamed pieces to the answer's text node and ends with the whole answer", async () => {
    const fake = new FakeHost();
    const pieces = ["Hel", "lo", ", ", "<b>world</b>", " ✓"];
    let release!: () => void;
    fake.on("ask_ai", () => new Promise<null>((r) => (release = () => r(null))));
    const ctl = await page.mount(fake);
    await act(async () => {
      ctl.update({ composer: "hi" });
      page.root
        .querySelector("[data-testid=composer-input]")!
        .dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", cancelable: true }));
      await settle();
    });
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
