"""Window behaviour of the real program under Xvfb + openbox: capture
protection as recorded on the windows, the global hotkeys from another
program's focus, click-through with its clickable strip, the settings window's
placement, and a hotkey taken by another program."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Driver, Session  # noqa: E402
from x_windows import move_pointer, run, server_rect, window_id  # noqa: E402

BINARY = os.environ["LUMVO_BINARY"]
BUILD = os.environ.get("LUMVO_BUILD_DIR", "build/default")
ARTIFACTS = os.environ.get("LUMVO_ARTIFACTS", "build/screenshots")
GRAB_KEY = os.path.join(BUILD, "tests", "e2e", "lumvo_test_grab_key")
AFFINITY = "_LUMVO_DISPLAY_AFFINITY"


def wait_until(fn, timeout=20, step=0.1):
    deadline = time.time() + timeout
    while True:
        value = fn()
        if value or time.time() > deadline:
            return value
        time.sleep(step)


def affinity_of(title):
    wid = window_id(title)
    out = run("xprop", "-id", wid, AFFINITY) if wid else ""
    m = re.search(r"= (\d+)", out)
    return int(m.group(1)) if m else None


class Program:
    """The program through WebDriver, with its two windows by label."""

    def __init__(self, tmp, extra_env=None):
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "data"),
                        LUMVO_BACKEND_URL="http://127.0.0.1:9", **(extra_env or {}))
        self.log_path = os.path.join(tmp, f"driver-{time.monotonic_ns()}.log")
        self.driver = Driver(self.log_path, env=self.env)
        try:
            self.session = Session(self.driver, BINARY)
            self.windows = {}
            for h in self.session.handles():
                self.session.switch(h)
                label = wait_until(lambda: self.session.script(
                    "return window.__lumvo ? window.__lumvo.label : null"))
                self.windows[label] = h
            # The overlay is on screen once its page has drawn.
            wait_until(lambda: self.overlay_shown(), timeout=30)
        except Exception:
            self.driver.stop()
            raise

    def overlay_shown(self):
        wid = window_id("Lumvo")
        if not wid:
            return False
        info = run("xwininfo", "-id", wid)
        return "IsViewable" in info and "Absolute upper-left X:  -" not in info

    def use(self, label):
        self.session.switch(self.windows[label])

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def listen(self, event):
        for label in ("main", "settings"):
            self.use(label)
            self.session.script(
                "window.__seen = window.__seen || {}; const e = arguments[0];"
                "window.__seen[e] = []; window.__lumvo.listen(e, p => window.__seen[e].push(p));",
                event)

    def seen(self, label, event):
        self.use(label)
        return self.session.script("return (window.__seen || {})[arguments[0]] || []", event)

    def close(self):
        self.session.delete()
        self.driver.stop()


class WindowBehaviourTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="lumvo-window-")
        cls.program = Program(cls.tmp.name)
        # Another program holding the keyboard focus.
        cls.other = subprocess.Popen(["xmessage", "-geometry", "300x100+1500+900", "other program"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: window_id("xmessage"))

    @classmethod
    def tearDownClass(cls):
        cls.other.kill()
        cls.other.wait()
        cls.program.close()
        cls.tmp.cleanup()

    def focus_other(self):
        run("xdotool", "search", "--name", "^xmessage$", "windowactivate", "--sync")

    def test_protection_is_recorded_and_switched(self):
        p = self.program
        self.assertTrue(wait_until(lambda: affinity_of("Lumvo") == 0x11))
        self.assertEqual(affinity_of("Lumvo Settings"), 0x11)
        p.use("settings")
        self.assertEqual(p.session.invoke("set_content_protection", {"enabled": False}), {"ok": None})
        time.sleep(1.0)  # several keeper rounds
        self.assertEqual(affinity_of("Lumvo"), 0)
        self.assertEqual(affinity_of("Lumvo Settings"), 0)
        self.assertRegex(p.log(), r"\[capture\] hwnd=0x[0-9a-f]+ display affinity = 0x00 "
                                  r"\(enabled=false\)")
        self.assertEqual(p.session.invoke("set_content_protection", {"enabled": True}), {"ok": None})
        self.assertTrue(wait_until(lambda: affinity_of("Lumvo") == 0x11))

    def test_an_exclusion_another_program_undoes_comes_back(self):
        # The keeper sleeps at rest; the X server's report of the change wakes it.
        self.assertTrue(wait_until(lambda: affinity_of("Lumvo") == 0x11))
        for title in ("Lumvo", "Lumvo Settings"):
            run("xprop", "-id", window_id(title), "-f", AFFINITY, "32c", "-set", AFFINITY, "0")
            self.assertEqual(wait_until(lambda: affinity_of(title) == 0x11, timeout=1), True,
                             title)

    def test_hotkeys_reach_both_pages_from_another_program(self):
        p = self.program
        for event in ("screen-capture-requested", "toggle-listen-requested",
                      "toggle-continuous-requested"):
            p.listen(event)
        self.focus_other()
        for keys in ("ctrl+shift+s", "ctrl+shift+space", "ctrl+shift+c"):
            run("xdotool", "key", "--clearmodifiers", keys)
        for label in ("main", "settings"):
            for event in ("screen-capture-requested", "toggle-listen-requested",
                          "toggle-continuous-requested"):
                self.assertEqual(wait_until(lambda: p.seen(label, event)), [None], (label, event))

    def test_click_through_hotkey_and_strip(self):
        p = self.program
        p.listen("click-through-changed")
        p.use("main")
        pos = p.session.invoke("window:outer_position")["ok"]
        # A window under the overlay that reports the clicks it receives.
        xev = subprocess.Popen(["xev", "-geometry", f"1000x700+{pos['x'] - 50}+{pos['y'] - 50}",
                                "-event", "button"], stdout=subprocess.PIPE, text=True,
                               stderr=subprocess.DEVNULL)
        try:
            xev_id = wait_until(lambda: window_id("Event Tester"))
            self.assertTrue(xev_id)
            time.sleep(0.5)
            # Counted before the page sees them, and kept from the title bar so
            # a press there does not start moving the window.
            p.session.script("window.__downs = 0; window.addEventListener('mousedown', e => {"
                             " window.__downs++; e.stopPropagation(); }, true);")
            x = pos["x"] + 300
            # The pointer already rests in the strip (top + 10) when click-through
            # comes on: the strip takes the click without a further move.
            move_pointer(x, pos["y"] + 10)
            self.focus_other()
            run("xdotool", "key", "--clearmodifiers", "ctrl+shift+x")
            for label in ("main", "settings"):
                self.assertEqual(wait_until(lambda: p.seen(label, "click-through-changed")), [True])
            time.sleep(0.3)
            run("xdotool", "click", "1")
            p.use("main")
            self.assertEqual(wait_until(lambda: p.session.script("return window.__downs")), 1)
            # Below the strip (top + 100): the click falls through to the window beneath.
            move_pointer(x, pos["y"] + 100)
            time.sleep(0.3)
            run("xdotool", "click", "1")
            os.makedirs(ARTIFACTS, exist_ok=True)
            run("import", "-window", "root", "-crop", "1920x1080+0+0",
                os.path.join(ARTIFACTS, "click-through.png"), timeout=30)
            time.sleep(0.5)
            self.assertEqual(p.session.script("return window.__downs"), 1)
            # Back into the strip: the overlay takes clicks again.
            move_pointer(x + 40, pos["y"] + 12)
            time.sleep(0.3)
            run("xdotool", "click", "1")
            self.assertEqual(wait_until(lambda: p.session.script("return window.__downs") == 2), True)
        finally:
            xev.terminate()
            out, _ = xev.communicate(timeout=10)
        self.assertEqual(out.count("ButtonPress"), 1, out)
        self.focus_other()
        run("xdotool", "key", "--clearmodifiers", "ctrl+shift+x")
        for label in ("main", "settings"):
            self.assertEqual(wait_until(lambda: (lambda s: s if len(s) >= 2 else None)(
                p.seen(label, "click-through-changed"))), [True, False])

    def test_moves_happen_on_either_monitor_and_reads_follow_the_server(self):
        p = self.program
        p.use("main")
        wid = window_id("Lumvo")
        width = p.session.invoke("window:outer_size")["ok"]["width"]
        # Left monitor, right monitor, back, straddling the two, back again.
        for x, y in ((100, 100), (2500, 200), (100, 300), (1920 - width // 2, 150), (300, 120)):
            self.assertEqual(p.session.invoke("window:set_position", {"x": x, "y": y}), {"ok": None},
                             (x, y))
            self.assertEqual(server_rect(wid)[:2], (x, y))
            self.assertEqual(p.session.invoke("window:outer_position")["ok"], {"x": x, "y": y})
        # A move by another program is what the page reads next.
        run("xdotool", "windowmove", wid, "2600", "150")
        self.assertTrue(wait_until(lambda: server_rect(wid)[:2] == (2600, 150)))
        self.assertEqual(p.session.invoke("window:outer_position")["ok"], {"x": 2600, "y": 150})
        self.assertEqual(p.session.invoke("window:current_monitor")["ok"]["name"], "RIGHT")
        self.assertEqual(p.session.invoke("window:set_size", {"width": 780, "height": 300}),
                         {"ok": None})
        self.assertEqual(server_rect(wid)[2:], (780, 300))
        self.assertEqual(p.session.invoke("window:outer_size")["ok"], {"width": 780, "height": 300})

    def test_settings_window_goes_beside_the_overlay(self):
        p = self.program
        sid = window_id("Lumvo Settings")
        # On the left monitor there is room to the right of the overlay; on the
        # right monitor, near its right edge, only to its left.
        for overlay_at, beside in (((100, 100), lambda w: 100 + w + 16),
                                   ((2600, 150), lambda w: 2600 - 467 - 16)):
            p.use("main")
            self.assertEqual(p.session.invoke("window:set_position",
                                              {"x": overlay_at[0], "y": overlay_at[1]}), {"ok": None})
            size = p.session.invoke("window:outer_size")["ok"]
            self.assertEqual(p.session.invoke("open_settings_window"), {"ok": None})
            expected = (beside(size["width"]), overlay_at[1])
            self.assertTrue(wait_until(lambda: server_rect(sid)[:2] == expected), server_rect(sid))
            p.use("settings")
            self.assertEqual(p.session.invoke("window:outer_position")["ok"],
                             {"x": expected[0], "y": expected[1]})
            p.use("main")
            self.assertEqual(p.session.invoke("close_settings_window"), {"ok": None})
            self.assertTrue(wait_until(lambda: server_rect(sid)[:2] == (-32000, -32000)),
                            server_rect(sid))
            p.use("settings")
            self.assertEqual(p.session.invoke("window:outer_position")["ok"],
                             {"x": -32000, "y": -32000})


class TakenHotkeyTest(unittest.TestCase):
    def test_a_taken_hotkey_is_reported_and_the_others_work(self):
        with tempfile.TemporaryDirectory(prefix="lumvo-hotkey-") as tmp:
            grabber = subprocess.Popen([GRAB_KEY, "space"], stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(grabber.stdout.readline().strip(), "grabbed")
                program = Program(tmp)
                try:
                    self.assertTrue(wait_until(lambda: "[shortcut]" in program.log()))
                    lines = [l for l in program.log().splitlines() if l.startswith("[shortcut]")]
                    self.assertEqual(len(lines), 1, lines)
                    self.assertTrue(lines[0].startswith(
                        "[shortcut] register failed (already in use?): "), lines[0])
                    program.listen("screen-capture-requested")
                    run("xdotool", "key", "--clearmodifiers", "ctrl+shift+s")
                    self.assertEqual(wait_until(
                        lambda: program.seen("main", "screen-capture-requested")), [None])
                finally:
                    program.close()
            finally:
                grabber.kill()
                grabber.wait()


class QuitHotkeyTest(unittest.TestCase):
    def test_ctrl_shift_q_ends_with_code_zero(self):
        with tempfile.TemporaryDirectory(prefix="lumvo-quit-") as tmp:
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "data"),
                       LUMVO_BACKEND_URL="http://127.0.0.1:9")
            proc = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True, start_new_session=True)
            try:
                self.assertTrue(wait_until(lambda: window_id("Lumvo"), timeout=30))
                wait_until(lambda: "[capture]" in "", timeout=1)
                time.sleep(2)  # setup has registered the hotkeys
                run("xdotool", "key", "--clearmodifiers", "ctrl+shift+q")
                self.assertEqual(proc.wait(timeout=30), 0)
            finally:
                if proc.poll() is None:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
