"""The real program in a Wayland session: weston with XWayland, a native
Wayland window of known content beside X11 ones, and the desktop portals
(Debian's frontend, our fake backend that takes weston's own screenshots).
The program reaches the desktop only through XWayland and the portals, as it
does on a user's GNOME or KDE session."""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import wayland_desktop  # noqa: E402
from images import decode_png, share_of  # noqa: E402

wayland_desktop.in_private_namespace()

from e2e_support import BUILD_DIR, Program, wait_until  # noqa: E402

NATIVE = (0x2A, 0x7F, 0x3F)  # the native window's background
XPROGRAM = (0x7F, 0x2A, 0x2A)  # the X11 window's background
DID_NOT_SCROLL = (
    "The content under the overlay did not scroll: in a Wayland session Lumvo's scroll steps "
    "reach only X11 programs. For a native Wayland window, use the manual scroll capture in the "
    "title bar and scroll yourself.")


class WaylandTestCase(unittest.TestCase):
    """One desktop and one program for the class; PORTAL and SHORTCUTS say
    what the desktop's portals offer."""

    PORTAL = True
    SHORTCUTS = True
    UNDER = "wayland"  # the backend of the window beneath the overlay

    @classmethod
    def setUpClass(cls):
        cls.desktop = wayland_desktop.WaylandDesktop(BUILD_DIR, portal=cls.PORTAL,
                                                     shortcuts=cls.SHORTCUTS)
        cls.program = None
        try:
            # Windows open on the output under the pointer: the left one.
            cls.desktop.seat("mousemove", "300", "300")
            # Opened before the program: weston keeps no window above the
            # others, so the newest is on top.
            cls.under = cls.desktop.known_window(
                backend=cls.UNDER, maximize=1,
                words="NATIVE WAYLAND" if cls.UNDER == "wayland" else "XWAYLAND PROGRAM",
                colour="#2a7f3f" if cls.UNDER == "wayland" else "#7f2a2a")
            os.environ.clear()
            os.environ.update(cls.desktop.env)
            cls.program = Program("http://127.0.0.1:9")
            cls.page = cls.program.start()
            # Text recognition of a whole monitor takes seconds on a busy machine.
            cls.page.session.call("POST", "/timeouts", {"script": 180000})
            cls.page.use("main")
            wait_until(lambda: cls.page.ok("window:is_visible"), 20, what="the overlay shown")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.program:
                cls.program.stop()
        finally:
            cls.desktop.stop()

    def lines(self, proc, kind):
        """The lines of `kind` a known window printed since the last call."""
        data = proc.stdout.read()
        return [line for line in (data or b"").decode().splitlines() if line.startswith(kind)]


class PortalSessionTest(WaylandTestCase):
    """A desktop whose portals offer Screenshot and GlobalShortcuts (as KDE's)."""

    def test_captures_show_the_native_window_cut_per_monitor(self):
        page = self.page
        page.use("main")
        self.assertIn("[capture] Wayland session", self.program.log())
        left = decode_png(page.ok("capture_screen", timeout=60))
        self.assertEqual(left[:2], (1000, 700))
        # Around the overlay the left monitor shows the native window's
        # pixels, where an X11 copy of XWayland's root shows only black.
        self.assertGreater(share_of(left, NATIVE, (0, 40, 1000, 700)), 0.25)
        self.assertLess(share_of(left, (0, 0, 0)), 0.05)
        both = [decode_png(u) for u in page.ok("capture_screen_all", timeout=60)]
        self.assertEqual([b[:2] for b in both], [(1000, 700), (1000, 700)])
        self.assertGreater(share_of(both[0], NATIVE, (0, 40, 1000, 700)), 0.25)
        self.assertEqual(share_of(both[1], NATIVE), 0.0)
        # Every capture was one portal screenshot taken without a dialog.
        calls = [c for c in self.desktop.portal_calls() if c.startswith("Screenshot app_id")]
        self.assertTrue(calls)
        self.assertTrue(all("'interactive': <false>" in c for c in calls), calls)

    def test_text_recognition_reads_the_native_window(self):
        page = self.page
        page.use("main")
        self.assertIn("NATIVE WAYLAND", page.ok("ocr_screen", timeout=180))

    def test_desktop_shortcuts_reach_both_pages_as_the_hotkeys_events(self):
        page = self.page
        self.assertIn("[shortcut] Wayland session: hotkeys through the desktop's shortcuts portal",
                      self.program.log())
        bound = [c for c in self.desktop.portal_calls() if c.startswith("BindShortcuts")]
        self.assertEqual(len(bound), 1, bound)
        for shortcut in ("ctrl-shift-space", "ctrl-shift-x", "ctrl-shift-s", "ctrl-shift-c",
                         "ctrl-shift-q"):
            self.assertIn(f"'{shortcut}'", bound[0])
        for event in ("screen-capture-requested", "toggle-listen-requested",
                      "click-through-changed"):
            page.record_event(event)
        self.desktop.press_shortcut("ctrl-shift-s")
        self.desktop.press_shortcut("ctrl-shift-space")
        self.desktop.press_shortcut("ctrl-shift-x")
        self.desktop.press_shortcut("ctrl-shift-x")
        for label in ("main", "settings"):
            wait_until(lambda: page.seen("click-through-changed", label) == [True, False], 20,
                       what=f"click-through on and off in {label}")
            self.assertEqual(page.seen("screen-capture-requested", label), [None])
            self.assertEqual(page.seen("toggle-listen-requested", label), [None])

    def test_scroll_capture_fails_over_a_native_window(self):
        page = self.page
        page.use("main")
        reply = page.invoke("capture_screen_scroll", {"frames": 2}, timeout=120)
        self.assertEqual(reply, {"err": DID_NOT_SCROLL})
        self.assertEqual(self.lines(self.under, "scrolled"), [])

class X11ProgramUnderTheOverlayTest(WaylandTestCase):
    """An X11 program beneath the overlay: XWayland hands it the wheel and,
    with click-through on, the clicks."""

    UNDER = "x11"

    def test_scroll_capture_scrolls_it(self):
        page = self.page
        page.use("main")
        self.lines(self.under, "scrolled")
        urls = page.ok("capture_screen_scroll", {"frames": 2}, timeout=120)
        self.assertEqual(len(urls), 2)
        self.assertTrue(self.lines(self.under, "scrolled"), "the X11 window never scrolled")
        self.assertNotEqual(decode_png(urls[0])[2], decode_png(urls[1])[2])

    def test_click_through_lets_the_clicks_reach_it(self):
        page = self.page
        page.use("main")
        pos = page.ok("window:outer_position")
        size = page.ok("window:outer_size")
        # The overlay's middle, below its title-bar strip.
        middle = (pos["x"] + size["width"] // 2, pos["y"] + size["height"] // 2 + 60)
        for enabled, reaches in ((False, False), (True, True), (False, False)):
            self.assertEqual(page.invoke("set_click_through", {"enabled": enabled}),
                             {"ok": None})
            time.sleep(0.3)
            self.lines(self.under, "clicked")
            self.desktop.seat("mousemove", *map(str, middle))
            self.desktop.seat("click", "1")
            time.sleep(0.5)
            self.assertEqual(bool(self.lines(self.under, "clicked")), reaches,
                             f"click-through {enabled}")


class NoPortalTest(WaylandTestCase):
    """A Wayland session where no portal answers."""

    PORTAL = False

    def test_captures_fail_with_why_instead_of_a_black_image(self):
        page = self.page
        page.use("main")
        for command in ("capture_screen", "capture_screen_all", "ocr_screen", "ocr_screen_all"):
            reply = page.invoke(command, timeout=60)
            self.assertIn("err", reply, command)
            self.assertIn("none answered", reply["err"])
            self.assertIn("xdg-desktop-portal", reply["err"])
        self.assertIn("err", page.invoke("capture_screen_scroll", {"frames": 3}, timeout=60))

    def test_without_the_shortcuts_portal_the_hotkeys_say_where_they_reach(self):
        self.assertIn(
            "the hotkeys reach Lumvo only while one of its windows or another X11 window has the "
            "focus", self.program.log())


if __name__ == "__main__":
    unittest.main()
