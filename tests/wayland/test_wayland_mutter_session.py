"""The real program in a GNOME Wayland session: mutter headless with two
virtual monitors side by side and XWayland, a native Wayland window on the
left monitor and an X11 one on the right, clicks sent through mutter's own
input so that mutter decides which surface takes them, and the portals as
GNOME 43 offers them (Screenshot, no GlobalShortcuts): our fake backend
answers with a frame of mutter's own screen cast."""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import wayland_desktop  # noqa: E402
from images import decode_png, share_of  # noqa: E402
from x_windows import server_rect, window_id, wm_states  # noqa: E402
from wayland_desktop import OUTPUT_WIDTH, OUTPUT_HEIGHT  # noqa: E402

wayland_desktop.in_private_namespace()

from e2e_support import BUILD_DIR, Program, wait_until  # noqa: E402

NATIVE = (0x2A, 0x7F, 0x3F)  # the native window's background
XPROGRAM = (0x7F, 0x2A, 0x2A)  # the X11 window's background


def x11(env, *cmd):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=20).stdout


class MutterTestCase(unittest.TestCase):
    """One desktop and one program for the class; PORTAL says whether the
    desktop's portals answer."""

    PORTAL = True

    @classmethod
    def setUpClass(cls):
        cls.desktop = wayland_desktop.WaylandDesktop(BUILD_DIR, compositor="mutter",
                                                     portal=cls.PORTAL, shortcuts=False)
        cls.env = cls.desktop.env
        cls.program = None
        try:
            os.environ.clear()
            os.environ.update(cls.env)
            cls.program = Program("http://127.0.0.1:9")
            cls.page = cls.program.start()
            cls.page.use("main")
            wait_until(lambda: cls.page.ok("window:is_visible"), 20, what="the overlay shown")
            cls.overlay = wait_until(lambda: window_id("Lumvo", cls.env), 20,
                                     what="the overlay's X window")
            cls.set_up_desktop()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def set_up_desktop(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.program:
                cls.program.stop()
        finally:
            cls.desktop.stop()


class MutterSessionTest(MutterTestCase):
    @classmethod
    def set_up_desktop(cls):
        # Opened after the overlay, each takes the focus and the top of
        # its layer: the native window fills the left monitor, the X11
        # one the right.
        cls.desktop.move_pointer(OUTPUT_WIDTH // 2, OUTPUT_HEIGHT // 2)
        cls.windows = {
            "wayland": (cls.desktop.known_window(backend="wayland", maximize=1,
                                                 words="NATIVE WAYLAND"), 0),
            "x11": (cls.desktop.known_window(backend="x11", words="XWAYLAND PROGRAM",
                                             colour="#7f2a2a",
                                             size=f"{OUTPUT_WIDTH}x{OUTPUT_HEIGHT}"),
                    OUTPUT_WIDTH)}
        x_window = wait_until(lambda: window_id("known window", cls.env), 20,
                              what="the X11 window")
        x11(cls.env, "xdotool", "windowmove", x_window, str(OUTPUT_WIDTH), "0")
        wait_until(lambda: server_rect(x_window, cls.env) ==
                   (OUTPUT_WIDTH, 0, OUTPUT_WIDTH, OUTPUT_HEIGHT), 20,
                   what="the X11 window over the right monitor, not at "
                   f"{server_rect(x_window, cls.env)}")
        # Counts the clicks the overlay's page receives.
        cls.page.script("window.__downs = 0;"
                        "document.addEventListener('mousedown', () => window.__downs++, true)")

    def clicks(self, proc):
        """Whether a known window printed a click since the last call."""
        data = proc.stdout.read() or b""
        return any(line.startswith("clicked") for line in data.decode().splitlines())

    def overlay_clicks(self):
        self.page.use("main")
        count = self.page.script("const n = window.__downs; window.__downs = 0; return n")
        return count > 0

    def test_captures_show_each_monitor_through_the_portal(self):
        page = self.page
        page.use("main")
        log = self.program.log()
        self.assertIn("[capture] Wayland session", log)
        self.assertIn("the X server is XWayland", log)
        # GNOME 43 offers no shortcuts portal.
        self.assertIn(
            "the hotkeys reach Lumvo only while one of its windows or another X11 window has the "
            "focus", log)
        self.assertEqual(page.invoke("window:set_position", {"x": 100, "y": 100}), {"ok": None})
        left = decode_png(page.ok("capture_screen", timeout=60))
        self.assertEqual(left[:2], (OUTPUT_WIDTH, OUTPUT_HEIGHT))
        both = [decode_png(u) for u in page.ok("capture_screen_all", timeout=60)]
        self.assertEqual([b[:2] for b in both], [(OUTPUT_WIDTH, OUTPUT_HEIGHT)] * 2)
        # Below the overlay each monitor shows its own window's pixels, as
        # mutter composed them.
        below = (0, OUTPUT_HEIGHT - 100, OUTPUT_WIDTH, OUTPUT_HEIGHT)
        for image, ours, other in ((left, NATIVE, XPROGRAM), (both[0], NATIVE, XPROGRAM),
                                   (both[1], XPROGRAM, NATIVE)):
            self.assertGreater(share_of(image, ours, below), 0.5)
            self.assertEqual(share_of(image, other), 0.0)
        calls = [c for c in self.desktop.portal_calls() if c.startswith("Screenshot app_id")]
        self.assertTrue(calls)
        self.assertTrue(all("'interactive': <false>" in c for c in calls), calls)

    def test_moves_happen_on_either_monitor_and_reads_follow_the_server(self):
        page = self.page
        page.use("main")
        width = page.ok("window:outer_size")["width"]
        # Left, right, back, straddling the two, back again: each happens.
        for x, y in ((100, 100), (OUTPUT_WIDTH + 100, 200), (100, 50),
                     (OUTPUT_WIDTH - width // 2, 150), (300, 120)):
            self.assertEqual(page.invoke("window:set_position", {"x": x, "y": y}), {"ok": None},
                             (x, y))
            self.assertEqual(server_rect(self.overlay, self.env)[:2], (x, y))
            self.assertEqual(page.ok("window:outer_position"), {"x": x, "y": y})
        # Mutter keeps a window the program moves inside the desktop: a spot
        # past its right edge is refused, and the reads say where it stayed.
        reply = page.invoke("window:set_position", {"x": 2 * OUTPUT_WIDTH - width // 2, "y": 100})
        self.assertIn("did not move", reply.get("err", ""), reply)
        x, y = server_rect(self.overlay, self.env)[:2]
        self.assertLessEqual(x + width, 2 * OUTPUT_WIDTH)
        self.assertEqual(page.ok("window:outer_position"), {"x": x, "y": y})
        # The settings window shown beside the overlay, then parked off the
        # desktop again (mutter leaves it there): its reads follow.
        settings = window_id("Lumvo Settings", self.env)
        for command in ("open_settings_window", "close_settings_window"):
            page.use("main")
            self.assertEqual(page.invoke(command), {"ok": None})
            x, y = server_rect(settings, self.env)[:2]
            self.assertEqual((x, y) == (-32000, -32000), command == "close_settings_window")
            if command == "open_settings_window":
                wait_until(lambda: "_NET_WM_STATE_ABOVE" in wm_states(settings, self.env), 5,
                           what="the settings window kept above")
            page.use("settings")
            self.assertEqual(page.ok("window:outer_position"), {"x": x, "y": y})

    def who_takes(self, proc, spot):
        """(the window beneath, the overlay's page): who took a click at
        `spot`. Waits for the first to show it, then a moment for the other."""
        self.clicks(proc)
        self.overlay_clicks()
        self.desktop.click_at(*spot)
        taken = [False, False]
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not any(taken):
            time.sleep(0.2)
            taken = [taken[0] or self.clicks(proc), taken[1] or self.overlay_clicks()]
        time.sleep(0.5)
        return (taken[0] or self.clicks(proc), taken[1] or self.overlay_clicks())

    def overlay_over(self, left):
        """The overlay on the monitor starting at `left`; a spot inside it,
        below its title-bar strip, a new one at each call (a click where the
        last one was can go unseen by the page)."""
        page = self.page
        page.use("main")
        size = page.ok("window:outer_size")
        self.assertLess(size["height"], OUTPUT_HEIGHT - 200, size)
        self.assertEqual(page.invoke("window:set_position", {"x": left + 100, "y": 100}),
                         {"ok": None})
        self.spot = getattr(self, "spot", 0) + 1
        return (left + 100 + size["width"] // 2 + 20 * (self.spot % 10),
                100 + size["height"] // 2 + 10 * (self.spot % 10))

    def test_a_raised_window_does_not_cover_the_overlay(self):
        # Mutter drops the states of a window that was parked before it was
        # shown, unless they are asked for again once it is mapped.
        self.assertTrue({"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"} <=
                        wm_states(self.overlay, self.env), wm_states(self.overlay, self.env))
        for backend, (proc, left) in self.windows.items():
            with self.subTest(window=backend):
                spot = self.overlay_over(left)
                # A click beside the overlay raises and focuses the window
                # that fills the monitor: it is there, under the overlay.
                # (Mutter's remote input now and then loses a click that no
                # surface gets: a lost one is sent again, a little aside.)
                for attempt in range(3):
                    taken = self.who_takes(proc, (left + 20 + 10 * attempt, OUTPUT_HEIGHT - 20))
                    if taken != (False, False):
                        break
                self.assertEqual(taken, (True, False))
                self.assertEqual(self.who_takes(proc, spot), (False, True))
                # And what mutter shows there is the overlay, not the window.
                image = decode_png(self.page.ok("capture_screen_all", timeout=60)[left > 0])
                colour = NATIVE if backend == "wayland" else XPROGRAM
                size = self.page.ok("window:outer_size")
                self.assertLess(share_of(image, colour,
                                         (100, 100, 100 + size["width"], 100 + size["height"])),
                                0.05)

    def test_click_through_hands_the_clicks_to_x11_windows_only(self):
        # Mutter hands the click to the overlay's XWayland surface whatever
        # its X input shape; XWayland then gives it to the X11 window beneath
        # and, over a native Wayland window, to nobody.
        page = self.page
        for backend, through in (("x11", True), ("wayland", False)):
            proc, left = self.windows[backend]
            with self.subTest(window=backend):
                try:
                    for enabled in (True, False):
                        spot = self.overlay_over(left)
                        self.assertEqual(page.invoke("set_click_through", {"enabled": enabled}),
                                         {"ok": None})
                        time.sleep(0.3)
                        self.assertEqual(self.who_takes(proc, spot),
                                         (enabled and through, not enabled),
                                         f"click-through {enabled}")
                finally:
                    page.invoke("set_click_through", {"enabled": False})


class NoPortalTest(MutterTestCase):
    """Mutter without the portals: nothing can read its screen."""

    PORTAL = False

    def test_captures_fail_with_why_instead_of_a_black_image(self):
        page = self.page
        page.use("main")
        for command in ("capture_screen", "capture_screen_all", "ocr_screen"):
            reply = page.invoke(command, timeout=60)
            self.assertIn("err", reply, command)
            self.assertIn("none answered", reply["err"])
            self.assertIn("xdg-desktop-portal", reply["err"])


if __name__ == "__main__":
    unittest.main()
