"""A backend whose replies send one piece and then nothing, with the connection
left open (what a laptop's sleep or a network switch leaves of a stream), and
the real program: Clear chat ends the stalled reply, so Send and Enter work
again; stalled replies asked one after another never keep the account lookup
waiting."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import ProgramTestCase, ENTER, overlay_shown, wait_until  # noqa: E402

TOKEN = "e2e-stall-token"
COMPOSER = "[data-testid=composer-input]"

# Asks `count` questions from the page, each once the one before has had its
# first piece (bounded), and keeps their replies in window.__stalled.
ASK_ONE_AFTER_ANOTHER = """
const [count, done] = [arguments[0], arguments[arguments.length - 1]];
const seen = () => window.__seen['ai-chunk'].length;
(async () => {
  window.__stalled = [];
  for (let i = 0; i < count; i++) {
    const before = seen();
    window.__stalled.push(window.__lumvo.invoke('ask_ai',
        {messages: [{role: 'user', content: 'question ' + i}], model: 'm'}));
    for (let t = 0; t < 200 && seen() <= before; t++) await new Promise(r => setTimeout(r, 10));
  }
  done(seen());
})();
"""


class StalledBackendTest(ProgramTestCase):
    """The tests run in order on one program."""

    BACKEND_ARGS = ("--token", TOKEN, "--require-token", "--chat-words", "Partial answer",
                    "--chat-delay-ms", "0", "--chat-stall")
    STORED_TOKEN = TOKEN

    def bubbles(self):
        return self.page.script(
            "return [...document.querySelectorAll('[data-testid=bubble]')].map(b => b.textContent)")

    def send_enabled(self):
        return self.page.script(
            "const b = document.querySelector('[data-testid=send]'); return b && !b.disabled")

    def test_1_clear_chat_ends_a_stalled_reply(self):
        page = self.page
        wait_until(lambda: overlay_shown(page), 30, what="the overlay")
        page.send_keys(COMPOSER, "first question" + ENTER)
        wait_until(lambda: self.bubbles() == ["first question", "Partial"], 30,
                   what="the first piece of the reply")
        # Busy: the next question waits in the composer.
        page.send_keys(COMPOSER, "second question")
        self.assertFalse(self.send_enabled())
        page.send_keys(COMPOSER, ENTER)
        self.assertEqual(self.bubbles(), ["first question", "Partial"])

        page.click("[data-testid=btn-clear]")
        wait_until(self.send_enabled, 10, what="Send to work again after Clear chat")
        self.assertEqual(self.bubbles(), [])
        # What arrived is stored in the conversation it was asked in.
        rows = wait_until(lambda: page.ok("list_conversations"), 10, what="the conversation")
        messages = wait_until(lambda: (lambda m: m if len(m) == 2 else None)(
            page.ok("get_messages", {"conversationId": rows[0]["id"]})), 10,
            what="the partial answer stored")
        self.assertEqual(messages, [{"role": "user", "content": "first question"},
                                    {"role": "assistant", "content": "Partial"}])

        page.send_keys(COMPOSER, ENTER)
        wait_until(lambda: self.bubbles() == ["second question", "Partial"], 30,
                   what="the next question asked")
        page.click("[data-testid=btn-clear]")
        page.send_keys(COMPOSER, "third question")
        wait_until(self.send_enabled, 10, what="Send after the second Clear chat")

    def test_2_stalled_replies_leave_the_account_lookup_free(self):
        page = self.page
        page.use("main")
        page.record_event("ai-chunk", labels=("main",))
        pieces = page.session.async_script(ASK_ONE_AFTER_ANOTHER, 20, timeout=120)
        self.assertEqual(pieces, 20)
        account = page.invoke("account_me", timeout=10)
        self.assertEqual(account.get("ok", {}).get("email"), "user@example.test", account)
        page.ok("stop_ai")
        replies = page.session.async_script(
            "const done = arguments[arguments.length - 1];"
            "Promise.all(window.__stalled).then(done, e => done(String(e)));", timeout=30)
        self.assertEqual(replies, [None] * 20)


if __name__ == "__main__":
    unittest.main(verbosity=2)
