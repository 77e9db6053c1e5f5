"""Sign-in through the system browser, end to end: the sign-in card's button,
the URL handler (a stand-in that follows the fake backend's "/signin" redirect
back to the program's loopback callback), the token in the real keyring, the
"auth-changed" event in both pages, and the token kept across a restart."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import (  # noqa: E402
    ProgramTestCase, overlay_shown, stored_session_token, wait_until)

# Sent back by the fake's "/signin" as it is: the callback must form-decode it.
RAW_TOKEN = "e2e%2Fsession+t%C3%A9st"
TOKEN = "e2e/session tést"
ANSWER_PAGE = (
    "<!doctype html><meta charset=utf-8><body style=\"font-family:system-ui,'Segoe UI',"
    "sans-serif;background:#0b0e14;color:#e8eaf0;display:flex;height:100vh;align-items:center;"
    "justify-content:center;margin:0\"><div>Signed in, you can close this tab and return to "
    "Lumvo.</div></body>").encode()


class SignInTest(ProgramTestCase):
    """The tests run in order on one program; each leaves the state the next starts from."""

    BACKEND_ARGS = ("--token", RAW_TOKEN)

    def assert_signed_in_everywhere(self, fitted=True):
        page = self.page
        for label in ("main", "settings"):
            seen = wait_until(lambda: page.seen("auth-changed", label), 30,
                              what=f'"auth-changed" in {label}')
            self.assertEqual(seen, [True], label)
        page.use("main")
        self.assertEqual(page.invoke("auth_status"), {"ok": True})
        wait_until(lambda: overlay_shown(page), 30, what="the overlay")
        if fitted:
            self.assert_expanded()
        # The settings window learns the account as well and unlocks.
        page.use("settings")
        wait_until(lambda: not page.exists("[data-testid=locked-card]"), 30,
                   what="the settings window to unlock")

    def assert_expanded(self, timeout=30):
        # Signed out at first, so the overlay is expanded once signed in: 780 wide,
        # fitted to at least its minimum height.
        width, height = self.page.wait_size(lambda w, h: h >= 512, "the expanded overlay's size",
                                            timeout)
        self.assertEqual(width, 780)
        self.assertLessEqual(height, round(0.92 * 1080))

    def test_1_button_signs_in_through_the_browser(self):
        page = self.page
        page.use("main")
        page.find_wait("[data-testid=sign-in]")
        self.assertEqual(page.texts("[data-testid=sign-in]"), ["Sign in / Sign up"])
        self.assertEqual(page.invoke("auth_status"), {"ok": False})
        page.wait_size(lambda w, h: (w, h) == (780, 470), "the sign-in card's size")
        page.use("settings")
        page.find_wait("[data-testid=locked-card]")

        page.record_event("auth-changed")
        page.use("main")
        page.click("[data-testid=sign-in]")
        self.assert_signed_in_everywhere()
        page.use("main")
        self.assertFalse(page.exists("[data-testid=gate-error]"))

        urls = self.program.opened_urls()
        self.assertEqual(len(urls), 1, urls)
        self.assertRegex(urls[0], "^" + re.escape(self.backend.url) +
                         r"/signin\?redirect=http://127\.0\.0\.1:\d+/cb$")
        self.assertEqual(self.program.fetched_page(), ANSWER_PAGE)
        self.assertEqual(stored_session_token(), TOKEN)
        page.screenshot("signed-in-overlay.png")

    def test_2_token_survives_a_restart(self):
        page = self.__class__.page = self.program.restart()
        wait_until(lambda: overlay_shown(page), 30, what="the overlay after the restart")
        self.assertEqual(page.invoke("auth_status"), {"ok": True})
        self.assertFalse(page.exists("[data-testid=sign-in]"))
        self.assertEqual(stored_session_token(), TOKEN)
        # Signed in at start: the overlay stays collapsed to its title bar and composer.
        page.wait_size(lambda w, h: (w, h) == (780, 135), "the collapsed overlay")

    def sign_out(self):
        page = self.page
        page.record_event("auth-changed")
        page.use("main")
        self.assertEqual(page.invoke("sign_out"), {"ok": None})
        for label in ("main", "settings"):
            self.assertEqual(wait_until(lambda: page.seen("auth-changed", label), 30,
                                        what=f'"auth-changed" false in {label}'), [False])
        page.use("main")
        page.find_wait("[data-testid=sign-in]")
        self.assertEqual(page.invoke("auth_status"), {"ok": False})
        self.assertIsNone(stored_session_token())

    def sign_in_by_command(self, fitted):
        page = self.page
        page.record_event("auth-changed")
        page.use("main")
        self.assertEqual(page.invoke("sign_in", timeout=60), {"ok": None})
        self.assert_signed_in_everywhere(fitted)
        self.assertEqual(stored_session_token(), TOKEN)

    def test_3_sign_out_then_sign_in_by_command(self):
        self.sign_out()
        self.sign_in_by_command(fitted=False)

    # The fit requested when the account turns signed in used to run before the newly
    # mounted overlay could measure itself, leaving the window at the card's 780 x 470.
    def test_4_overlay_is_fitted_after_every_sign_in(self):
        # The lost fit depends on frame timing: a few rounds make it show every time.
        for _ in range(3):
            self.sign_out()
            self.sign_in_by_command(fitted=False)
            self.assert_expanded(timeout=10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
