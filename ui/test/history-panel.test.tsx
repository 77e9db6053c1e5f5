import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { FakeHost } from "../src/host/fake";
import { settle } from "./harness";
import { mountedPage } from "./mounted-page";

const page = mountedPage();

const ROWS = [
  { id: 7, title: "Billing migration", updated_at: Date.UTC(2024, 2, 5, 12) },
  { id: 3, title: "Interview prep", updated_at: Date.UTC(2024, 1, 20, 12) },
];

const click = (el: Element) =>
  act(async () => {
    el.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    await settle();
  });

describe("history panel in the overlay", () => {
  it("deletes from a row's button without opening the row, and the click clears the context menu", async () => {
    const fake = new FakeHost();
    fake.on("list_conversations", () => ROWS);
    const ctl = await page.mount(fake);
    await click(page.el("btn-history")!);
    expect([...page.root.querySelectorAll(".history-title")].map((t) => t.textContent)).toEqual([
      "Billing migration",
      "Interview prep",
    ]);
    await act(() => ctl.update({ contextMenu: { x: 10, y: 10, text: "picked" } }));
    expect(page.el("context-menu")).not.toBeNull();

    fake.calls.length = 0;
    // The press lands on the button's icon, as it does under a pointer.
    const remove = page.root.querySelectorAll("[data-testid=history-delete]")[1];
    await click(remove.querySelector("svg")!);
    expect(fake.callsOf("delete_conversation").map((c) => c.args)).toEqual([{ conversationId: 3 }]);
    expect(fake.callsOf("get_messages")).toHaveLength(0);
    expect(ctl.state.contextMenu).toBeNull();
    expect(page.el("context-menu")).toBeNull();

    // A click on the row itself opens it.
    fake.on("get_messages", () => [{ role: "user", content: "hello" }]);
    await click(page.root.querySelector(".history-title")!);
    expect(fake.callsOf("get_messages").map((c) => c.args)).toEqual([{ conversationId: 7 }]);
    expect(ctl.state).toMatchObject({ conversationId: 7, historyOpen: false });
  });
});
