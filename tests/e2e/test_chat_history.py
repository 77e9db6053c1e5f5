"""A typed question end to end: Enter in the composer, the answer streamed
piece by piece from the fake backend's "/chat", both messages stored in the
encrypted history; after a restart the history panel lists the conversation,
reopening it shows both messages, and a follow-up continues it. Every orderly
exit leaves the history in the database file itself."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import (  # noqa: E402
    ProgramTestCase, ENTER, overlay_shown, pid_alive, wait_until)
from webdriver import WebDriverError  # noqa: E402

TOKEN = "e2e-chat-token"
WORDS = ["Paris", " is", " the", " capital", " of", " France."]
ANSWER = "".join(WORDS)
QUESTION = "Which city is the capital of France, and why did it become the capital?"
FOLLOW_UP = "And how many people live there?"

# Records the text of the last assistant bubble after every change of the page,
# so that the pieces can be seen arriving one after another.
WATCH_ANSWER = """
window.__answers = [];
const root = document.getElementById('root');
new MutationObserver(() => {
  const bubbles = root.querySelectorAll('.bubble.assistant');
  if (!bubbles.length) return;
  const text = bubbles[bubbles.length - 1].textContent;
  const seen = window.__answers;
  if (seen[seen.length - 1] !== text) seen.push(text);
}).observe(root, {subtree: true, childList: true, characterData: true});
"""


class ChatHistoryTest(ProgramTestCase):
    """The tests run in order on one program and one data folder."""

    BACKEND_ARGS = ("--token", TOKEN, "--require-token", "--chat-words",
                    " ".join(w.strip() for w in WORDS), "--chat-delay-ms", "150")
    STORED_TOKEN = TOKEN

    def bubbles(self):
        return self.page.script(
            "return [...document.querySelectorAll('[data-testid=bubble]')].map(b =>"
            " [b.classList.contains('user') ? 'user' : 'assistant', b.textContent])")

    def ask(self, question):
        """Types the question, presses Enter, and waits for the stored answer."""
        page = self.page
        page.use("main")
        page.script(WATCH_ANSWER)
        page.record_event("ai-chunk")
        page.use("main")
        page.send_keys("[data-testid=composer-input]", question + ENTER)
        wait_until(lambda: page.script("return window.__answers.at(-1) === arguments[0]", ANSWER),
                   60, what="the whole answer in the last bubble")
        # The send button comes back once the answer is stored and busy is clear.
        wait_until(lambda: page.script(
            "const b = document.querySelector('[data-testid=send]');"
            "return b && document.querySelector('.dots') === null"), 30, what="the end of busy")
        self.assertEqual(page.script(
            "return document.querySelector('[data-testid=composer-input]').value"), "")
        for label in ("main", "settings"):
            self.assertEqual([p["content"] for p in page.seen("ai-chunk", label)], WORDS, label)
        page.use("main")
        # The bubble grew piece by piece: every recorded text is a longer prefix.
        growth = [t for t in page.script("return window.__answers") if t not in ("", "●●●")]
        self.assertGreater(len(growth), 2, growth)
        for shorter, longer in zip(growth, growth[1:]):
            self.assertTrue(longer.startswith(shorter) and len(longer) > len(shorter), growth)

    def only_conversation(self):
        rows = self.page.ok("list_conversations")
        self.assertEqual(len(rows), 1, rows)
        return rows[0]

    def stored_messages(self, conversation_id, count):
        # The answer is stored right after the stream ends; allow for that step.
        return wait_until(lambda: (lambda m: m if len(m) >= count else None)(
            self.page.ok("get_messages", {"conversationId": conversation_id})),
            30, what=f"{count} stored messages")

    def test_1_question_streams_in_and_is_stored(self):
        page = self.page
        wait_until(lambda: overlay_shown(page), 30, what="the overlay")
        self.ask(QUESTION)
        self.assertEqual(self.bubbles(), [["user", QUESTION], ["assistant", ANSWER]])
        row = wait_until(lambda: page.ok("list_conversations"), 30, what="the conversation")
        self.assertEqual(len(row), 1, row)
        self.assertEqual(row[0]["title"], QUESTION[:48])
        self.assertEqual(self.stored_messages(row[0]["id"], 2), [
            {"role": "user", "content": QUESTION},
            {"role": "assistant", "content": ANSWER},
        ])
        page.screenshot("chat.png")

    def test_2_history_after_a_restart_continues_the_conversation(self):
        page = self.__class__.page = self.program.restart()
        wait_until(lambda: overlay_shown(page), 30, what="the overlay after the restart")
        self.assertEqual(self.bubbles(), [])  # the chat itself is not restored
        conversation = self.only_conversation()

        page.click("[data-testid=btn-history]")
        titles = wait_until(lambda: page.texts(".history-row .history-title"), 30,
                            what="the history rows")
        self.assertEqual(titles, [QUESTION[:48]])
        # Opening the panel expands the overlay; the row is drawn inside it.
        page.wait_size(lambda w, h: h >= 512, "the expanded overlay")
        wait_until(lambda: page.script(
            "const r = document.querySelector('[data-testid=history-row]').getBoundingClientRect();"
            "const o = document.querySelector('[data-testid=overlay]').getBoundingClientRect();"
            "return r.height > 0 && r.bottom <= o.bottom && o.height >= 512"), 30,
            what="the history row inside the expanded overlay")
        page.screenshot("history-panel.png")

        page.click("[data-testid=history-row]")
        wait_until(lambda: not page.exists("[data-testid=history]"), 30,
                   what="the panel to close")
        self.assertEqual(self.bubbles(), [["user", QUESTION], ["assistant", ANSWER]])

        self.ask(FOLLOW_UP)
        self.assertEqual(self.bubbles(), [["user", QUESTION], ["assistant", ANSWER],
                                          ["user", FOLLOW_UP], ["assistant", ANSWER]])
        again = self.only_conversation()
        self.assertEqual(again["id"], conversation["id"])
        self.assertGreaterEqual(again["updated_at"], conversation["updated_at"])
        self.assertEqual(self.stored_messages(conversation["id"], 4), [
            {"role": "user", "content": QUESTION},
            {"role": "assistant", "content": ANSWER},
            {"role": "user", "content": FOLLOW_UP},
            {"role": "assistant", "content": ANSWER},
        ])

    def test_3_every_orderly_exit_leaves_the_history_in_the_file_alone(self):
        """After quit_app, Ctrl+Shift+Q or the last window closed, a backup that
        copies only "lumvo.sqlite" holds every conversation: the log is empty."""
        program = self.program

        def quit_app(page):
            # The reply never comes, and the script's own may not either.
            try:
                page.session.script(
                    "setTimeout(() => window.__lumvo.invoke('quit_app', {}), 0); return true",
                    timeout=10)
            except WebDriverError:
                pass

        def hotkey(page):
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+q"], check=True,
                           timeout=20)

        def close_last_window(page):
            program.session.delete()  # closes both windows

        kept = []
        for name, leave in (("quit_app", quit_app), ("Ctrl+Shift+Q", hotkey),
                            ("the last window closed", close_last_window)):
            with self.subTest(exit=name):
                page = self.page
                wait_until(lambda: overlay_shown(page), 30, what="the overlay")
                title = f"kept through {name}"
                conversation = page.ok("create_conversation", {"title": title})
                page.ok("add_message", {"conversationId": conversation, "role": "user",
                                        "content": f"asked before {name}"})
                kept.append(title)
                leave(page)
                pid = program.pid
                wait_until(lambda: not pid_alive(pid), 30, what=f"the end after {name}")
                program.end_session()
                wal = os.path.join(program.app_dir, "lumvo.sqlite-wal")
                self.assertEqual(os.path.getsize(wal) if os.path.exists(wal) else 0, 0, name)
                for suffix in ("-wal", "-shm"):
                    path = os.path.join(program.app_dir, "lumvo.sqlite" + suffix)
                    if os.path.exists(path):
                        os.remove(path)
                page = self.__class__.page = program.start()
                wait_until(lambda: overlay_shown(page), 30, what="the overlay after the exit")
                titles = [row["title"] for row in page.ok("list_conversations")]
                for title in kept:
                    self.assertIn(title, titles, name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
